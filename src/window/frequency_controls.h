#pragma once
// FrequencyControls: the "FREQUENCY SETTINGS" panel of the set-up column. Turns an edit of the
// centre, span, start or stop (shown in MHz) into one consistent window within the state's
// limits (Hz), and holds the frequency step, the fine tune (kHz) and the reference-clock choice.
// GUI thread only.

#include "core/edit_rules.h"
#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class NRX;
class QDoubleSpinBoxPlayback;
class QBWSpinBox;
class QCheckBoxWidget;
class SpecAController;

class FrequencyControls : public QWidget {
    Q_OBJECT
public:
    static constexpr double SPANMIN = 50000.0;   // Hz
    static constexpr double MIN_FSTEP = 10000.0; // Hz
    static constexpr double MAX_FSTEP = 1e12;    // Hz
    static constexpr int FREQ_DECIMALS = 6;
    // Delays between the end of an edit and its handler, ms.
    static constexpr int WINDOW_EDIT_DELAY = 200;
    static constexpr int FINE_TUNE_DELAY = 30;

    explicit FrequencyControls(SpecAController* controller, QWidget* parent = nullptr);

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    void center_edited();
    void span_edited();
    void start_edited();
    void stop_edited();
    void fine_tune_edited();
    void step_edited();
    void external_reference_clicked();
    void gps_reference_clicked();
    // Shows the window in the four fields (values only) and applies it with the tuning frequency.
    void apply_window(const edit_rules::Window& window);
    void show_reference(const QString& reference);

    SpecAController* m_controller;
    SpecAStatePtr m_state;
    QPointer<NRX> m_device; // null once a replaced device is destroyed
    DevicePropertiesPtr m_properties;
    OptionMap m_app_options;

    QWidget* m_center_row = nullptr;
    QWidget* m_span_row = nullptr;
    QWidget* m_start_row = nullptr;
    QWidget* m_stop_row = nullptr;
    QWidget* m_fine_tune_row = nullptr;
    QDoubleSpinBoxPlayback* m_center = nullptr;
    QBWSpinBox* m_span = nullptr;
    QDoubleSpinBoxPlayback* m_start = nullptr;
    QDoubleSpinBoxPlayback* m_stop = nullptr;
    QDoubleSpinBoxPlayback* m_fine_tune = nullptr;
    QDoubleSpinBoxPlayback* m_step = nullptr;
    QCheckBoxWidget* m_external_reference = nullptr;
    QCheckBoxWidget* m_gps_reference = nullptr;
};

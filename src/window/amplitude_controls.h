#pragma once
// AmplitudeControls: the "AMPLITUDE SETTINGS" panel of the set-up column. The reference level
// (dBm), scale per division and reference offset (dB) go to the plot options; the attenuation
// (whole dB), the gain block and the HDR gain (dB) go to the analyzer's device settings.
// GUI thread only.

#include "core/edit_rules.h"
#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QStringList>
#include <QWidget>

class NRX;
class QComboBoxPlayback;
class QDoubleSpinBoxPlayback;
class SpecAController;

class AmplitudeControls : public QWidget {
    Q_OBJECT
public:
    static constexpr double PLOT_YMIN = edit_rules::REF_LEVEL_MIN; // dBm
    static constexpr double PLOT_YMAX = edit_rules::REF_LEVEL_MAX; // dBm
    static constexpr int DB_DECIMALS = 2;
    static constexpr double DEFAULT_HDR_GAIN = 25.0; // dB
    // Delays between an edit and its apply call, ms.
    static constexpr int REF_LEVEL_DELAY = 50;
    static constexpr int SCALE_DELAY = 10;
    static constexpr int OFFSET_DELAY = 10;
    static constexpr int DEVICE_SETTING_DELAY = 5;

    static const QStringList& ATTENUATOR_MODES();
    static const QStringList& GAIN_TEXTS();
    // The device-setting value sent for each gain entry, by position.
    static const QStringList& GAIN_MODES();
    // The gain entry for a lower-case device-setting value; empty when there is none.
    static QString gain_to_text(const QString& gain);

    explicit AmplitudeControls(SpecAController* controller, QWidget* parent = nullptr);

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    void attenuation_chosen();
    void gain_chosen();

    SpecAController* m_controller;
    DevicePropertiesPtr m_properties;
    OptionMap m_plot_options;
    OptionMap m_app_options;

    QDoubleSpinBoxPlayback* m_ref_level = nullptr;
    QDoubleSpinBoxPlayback* m_scale = nullptr;
    QDoubleSpinBoxPlayback* m_offset = nullptr;
    QWidget* m_attenuation_row = nullptr;
    QComboBoxPlayback* m_attenuation = nullptr;
    QWidget* m_gain_row = nullptr;
    QComboBoxPlayback* m_gain = nullptr;
    QWidget* m_hdr_gain_row = nullptr;
    QDoubleSpinBoxPlayback* m_hdr_gain = nullptr;
};

#pragma once
// BWControls: the "BANDWIDTH SETTINGS" panel of the set-up column. Sets the RBW (automatic from
// the span and mode, or typed in kHz and kept inside the state's list of usable values) and the
// video bandwidth as RBW / ratio, which becomes the number of spectra the traces average for the
// chosen video filter; and the detector that makes a sweep's points. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <utility>

class NRX;
class QCheckBoxWidget;
class QComboBoxPlayback;
class QDoubleSpinBox;
class QRBWSpinBox;
class QVBWRatioSpinBox;
class SpecAController;

// RBW used while no device or no RBW is known, Hz.
inline constexpr double FALLBACK_RBW = 250000.0;

class BWControls : public QWidget {
    Q_OBJECT
public:
    explicit BWControls(SpecAController* controller, QWidget* parent = nullptr);

    // The proposed RBW (Hz) and the usable RBWs (Hz) for the last state and device.
    std::pair<double, QVector<double>> recalculate_rbw() const;

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);

private:
    void auto_rbw_clicked();
    void rbw_edited();
    void ratio_edited();
    void filter_chosen(int index);
    QString current_filter() const;

    SpecAController* m_controller;
    QPointer<NRX> m_device; // null once a replaced device is destroyed
    DevicePropertiesPtr m_properties;
    SpecAStatePtr m_state;
    OptionMap m_plot_options;
    OptionMap m_app_options;
    IndexedOptions m_trace_options;

    QWidget* m_rbw_row = nullptr;
    QCheckBoxWidget* m_auto_rbw = nullptr;
    QRBWSpinBox* m_rbw = nullptr;
    QVBWRatioSpinBox* m_ratio = nullptr;
    QDoubleSpinBox* m_vbw = nullptr;
    QComboBoxPlayback* m_filter = nullptr;
    QComboBoxPlayback* m_detector = nullptr;
};

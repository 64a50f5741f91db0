#pragma once
// The analyzer settings panel ("SYSTEM SETTINGS"): decimation, fine tune (frequency shift, kHz
// in the box, Hz in the state) and the I/Q output path. No selector button shows it; a settings
// file may. It follows the state whether shown or not, because it also keeps the decimation at 1
// where the analyzer cannot decimate (sweeps, front-end modes without decimation). GUI thread
// only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QGroupBox>
#include <QStringList>

class NRX;
class QComboBoxPlayback;
class QDoubleSpinBoxPlayback;
class QLabel;
class SpecAController;

class DeviceControls : public QGroupBox {
    Q_OBJECT
public:
    static constexpr double K = 1000.0; // Hz per kHz
    static constexpr int APPLY_DELAY_MS = 200;
    static const QStringList& DECIMATION_ENTRIES();
    // "DIGITIZER" -> "Digitizer", "CONNECTOR" -> "Analog".
    static QString path_text(const QString& path);

    explicit DeviceControls(SpecAController* controller, QWidget* parent = nullptr);

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void decimation_chosen();
    void fine_tune_finished();
    void path_chosen();
    void fill_paths(const QString& select = QString());
    bool can_decimate(const SpecAState& state) const;

    SpecAController* m_controller;
    DevicePropertiesPtr m_properties;

    QComboBoxPlayback* m_decimation = nullptr;
    QDoubleSpinBoxPlayback* m_fine_tune = nullptr;
    QLabel* m_fine_tune_label = nullptr;
    QComboBoxPlayback* m_path = nullptr;
};

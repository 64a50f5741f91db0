#pragma once
// The spur-mitigation panel ("SPUR CORRECTION") of the tool column: switches mitigation on and
// off and sets its level threshold (dBm) and spur bandwidth (MHz in the box, Hz in the store).
// It only writes the app options spur_mitigation, spur_level and spur_bw; the mitigation itself
// is the controller's. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QGroupBox>

class NRX;
class QCheckBoxWidget;
class QDoubleSpinBoxPlayback;
class SpecAController;

class CorrectionControls : public QGroupBox {
    Q_OBJECT
public:
    static constexpr double SPUR_MIN = 1.0; // MHz
    static constexpr double SPUR_MAX = 8.0; // MHz
    // Above this span (Hz) the spur bandwidth can be set.
    static constexpr double SPUR_BW_SPAN = 25000000.0;

    explicit CorrectionControls(SpecAController* controller, QWidget* parent = nullptr);

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void switch_clicked();
    void apply_switch_enabling(bool on);

    SpecAController* m_controller;
    double m_min_tunable = 0.0;
    double m_max_tunable = 0.0;
    SpecAStatePtr m_state;

    QCheckBoxWidget* m_switch = nullptr;
    QDoubleSpinBoxPlayback* m_level = nullptr;
    QDoubleSpinBoxPlayback* m_bandwidth = nullptr;
};

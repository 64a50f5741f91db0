#pragma once
// The body of the trigger panel: the trigger type (free run, level, pulse) and the level
// trigger's band (MHz) and level (dBm). It writes device_settings.trigger through the controller
// and follows the state, as the plot's trigger band does, so the two stay in step. GUI thread
// only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QStringList>
#include <QWidget>

class NRX;
class QComboBoxPlayback;
class QDoubleSpinBoxPlayback;
class SpecAController;

class TriggerWidget : public QWidget {
    Q_OBJECT
public:
    // The entries of the type combo, in order.
    static const QStringList& TRIGGER_MODES();
    // "NONE" -> "Free Run", "LEVEL" -> "Level", "PULSE" -> "Pulse".
    static QString trigger_type_text(const QString& type);

    explicit TriggerWidget(SpecAController* controller, QWidget* parent = nullptr);

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    void type_chosen();
    void level_finished();
    void enable_level_boxes(bool on);

    SpecAController* m_controller;
    SpecAStatePtr m_state;
    QString m_previous_type = QStringLiteral("NONE");
    DevicePropertiesPtr m_properties;

    QComboBoxPlayback* m_type = nullptr;
    QDoubleSpinBoxPlayback* m_start = nullptr;
    QDoubleSpinBoxPlayback* m_stop = nullptr;
    QDoubleSpinBoxPlayback* m_level = nullptr;
};

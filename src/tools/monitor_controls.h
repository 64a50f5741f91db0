#pragma once
// MonitorControls: the tool panel of the limit masks and what a failure does. The operator edits
// the mask of one trace as a table of points (line, upper or lower, MHz, dBm), makes a line from
// the latest spectrum plus a margin, or a line that follows a stored reference; ticks the actions
// on failure; reads the verdict of the latest capture and the alarm count, and acknowledges it.
// Every edit is one apply of the app options; the panel redraws from their broadcast quietly.
// The event log and the occupancy views open in windows of their own. GUI thread only.

#include "core/types/ordered_map.h"
#include "monitor/limit_mask.h"

#include <QGroupBox>
#include <QPointer>

class SpecAController;
class Monitor;
class QCheckBoxWidget;
class QComboBox;
class QDoubleSpinBoxPlayback;
class QSpinBoxPlayback;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class EventLogWindow;
class OccupancyWindow;

class MonitorControls : public QGroupBox {
    Q_OBJECT
public:
    MonitorControls(SpecAController* controller, QWidget* parent = nullptr);

    EventLogWindow* event_log();
    OccupancyWindow* occupancy();

public slots:
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    int selected_trace() const;
    // The masks with the selected trace's mask replaced by what the table holds.
    void apply_table();
    // Replaces the mask of mask.trace (removes it when it has no lines) and applies.
    void put_mask(const LimitMask& mask);
    void apply_masks(QVector<LimitMask> masks);
    void line_from_trace(LimitLine::Type type);
    void relative_line();
    void show_mask();
    void show_verdict();
    void show_history();
    // Opens the history the operator typed (empty: history.sqlite in the data folder).
    void open_history();
    // The selected trace's mask, or a new one for it.
    LimitMask current_mask() const;

    SpecAController* m_controller;
    Monitor* m_monitor;
    QVector<LimitMask> m_masks;
    QComboBox* m_trace = nullptr;
    QCheckBoxWidget* m_enabled = nullptr;
    QTableWidget* m_table = nullptr;
    QDoubleSpinBoxPlayback* m_margin = nullptr;
    QLabel* m_verdict = nullptr;
    QLabel* m_alarms = nullptr;
    QLabel* m_history = nullptr;
    QLineEdit* m_target = nullptr;
    QMap<QString, QCheckBoxWidget*> m_actions;
    QSpinBoxPlayback* m_before = nullptr;
    QDoubleSpinBoxPlayback* m_seconds = nullptr;
    QPointer<EventLogWindow> m_event_log;
    QPointer<OccupancyWindow> m_occupancy;
};

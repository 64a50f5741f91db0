#pragma once
// EventLogWindow: the limit events as a table (time UTC, frequency, level of the worst point,
// margin, mask, trace, acknowledged), read from the history when it opens, so a restarted window
// shows the past again, and added to as events happen. The operator filters by text or by
// unacknowledged, acknowledges and exports what is shown as CSV. GUI thread only.

#include "monitor/history_store.h"

#include <QWidget>

class SpecAController;
class Monitor;
class QCheckBox;
class QLineEdit;
class QTableWidget;

class EventLogWindow : public QWidget {
    Q_OBJECT
public:
    EventLogWindow(SpecAController* controller, Monitor* monitor, QWidget* parent = nullptr);

    // The rows shown now, in the table's order (newest first).
    QVector<HistoryEvent> shown() const;
    // Writes what is shown; false when the file cannot be written.
    bool export_csv(const QString& path) const;
    // Reads the history again.
    void reload();

private:
    void add(const HistoryEvent& event);
    void refilter();
    bool passes(const HistoryEvent& event) const;
    static QStringList cells(const HistoryEvent& event);

    SpecAController* m_controller;
    Monitor* m_monitor;
    QVector<HistoryEvent> m_events; // newest first
    QLineEdit* m_filter = nullptr;
    QCheckBox* m_unacknowledged = nullptr;
    QTableWidget* m_table = nullptr;
};

#pragma once
// MonitorHooks: what the monitor needs of the main window: the limit lines on the spectrum
// plot, the alarm in the title and the status line while it is unacknowledged, a sound per
// failure when asked, the window's picture for a snapshot, and the history's place (the command
// line's --history, or history.sqlite in the data folder). GUI thread only.

#include <QObject>
#include <QPointer>

class QLabel;
class QMainWindow;
class SpecAController;
class Monitor;
class Plot;
class LimitOverlay;

class MonitorHooks : public QObject {
    Q_OBJECT
public:
    MonitorHooks(QMainWindow* window, SpecAController* controller, Plot* plot);

    // Opens the history; an empty target means history.sqlite in folder. False (and a console
    // warning saying why) when it cannot be opened: monitoring goes on without it.
    bool open_history(const QString& target, const QString& folder);
    Monitor* monitor() const { return m_monitor; }
    LimitOverlay* overlay() const { return m_overlay; }
    // The alarm's status-line text ("" while there is none).
    QString alarm_text() const;

    // " -- LIMIT ALARM (n)" while n events wait for acknowledgement.
    static QString title_suffix(int count);

private:
    void alarm_changed(int count);
    void retitle();

    QMainWindow* m_window;
    SpecAController* m_controller;
    Monitor* m_monitor;
    LimitOverlay* m_overlay;
    QPointer<QLabel> m_alarm;
    int m_count = 0;
    bool m_retitling = false;
};

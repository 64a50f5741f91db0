/*
 * Connects the limit monitor to what the user sees and hears in the main window. The controller's
 * limit_alarm_count drives the alarm: it is stored, then shown in a status bar label and as a
 * suffix on the window title. The monitor's own signals lead to a beep, a saved picture of the
 * window or a log line. The title suffix is taken off and put back whenever the title changes, so
 * other code can set the title without knowing about the alarm.
 */
#include "window/monitor_hooks.h"

#include "core/controller.h"
#include "displays/limit_overlay.h"
#include "displays/plot_widget.h"
#include "monitor/monitor.h"

#include <QApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>

Q_LOGGING_CATEGORY(lcMonitorHooks, "vantra.monitor")

namespace {
const QString SUFFIX_START = QStringLiteral(" -- LIMIT ALARM (");
}

// Uses the monitor the controller already has, and creates one only when there is none, so that
// two monitors do not work on the same controller.
MonitorHooks::MonitorHooks(QMainWindow* window, SpecAController* controller, Plot* plot)
    : QObject(window), m_window(window), m_controller(controller),
      m_monitor(Monitor::of(controller) ? Monitor::of(controller) : new Monitor(controller)) {
    m_overlay = new LimitOverlay(plot->spectral_plot(), controller, m_monitor, this);
    connect(controller, &SpecAController::warning_change, this,
            [this](const OptionMap& state, const QStringList& changed) {
                if (changed.contains(QStringLiteral("limit_alarm_count")))
                    alarm_changed(state.value("limit_alarm_count").toInt());
            });
    connect(m_monitor, &Monitor::event_logged, this, [this] {
        // The option is read at each event, so switching the sound on or off takes effect without
        // reconnecting anything.
        if (m_controller->app_options().value("limit_sound").toBool())
            QApplication::beep();
    });
    // The window is painted after this event is done, so the picture shows the failing capture.
    connect(m_monitor, &Monitor::snapshot_wanted, this, [this](qint64, const QString& base) {
        QTimer::singleShot(0, this, [this, base] {
            if (!m_window->grab().save(base + QStringLiteral(".png")))
                qCWarning(lcMonitorHooks).noquote() << "snapshot not saved:" << base + ".png";
        });
    });
    connect(m_monitor, &Monitor::history_failed, this, [](const QString& error) {
        qCWarning(lcMonitorHooks).noquote() << "history:" << error;
    });
    // When other code sets a new title, the alarm suffix is lost with the old one; this puts it
    // back.
    connect(window, &QWidget::windowTitleChanged, this, [this] { retitle(); });
}

bool MonitorHooks::open_history(const QString& target, const QString& folder) {
    QString error;
    // Failure is logged and returned, not thrown, so the caller can carry on without a history.
    if (m_monitor->open_history(target, folder, &error))
        return true;
    qCWarning(lcMonitorHooks).noquote() << "monitoring history not kept:" << error;
    return false;
}

QString MonitorHooks::title_suffix(int count) {
    return count > 0 ? SUFFIX_START + QString::number(count) + QLatin1Char(')') : QString();
}

QString MonitorHooks::alarm_text() const {
    return m_count > 0 ? QStringLiteral("LIMIT ALARM: %1 event(s) since acknowledged").arg(m_count)
                       : QString();
}

// The count must be stored first, because alarm_text() and retitle() both read it. The label is
// created at the first alarm and afterwards only hidden at zero, so a later alarm reuses it.
void MonitorHooks::alarm_changed(int count) {
    m_count = count;
    if (count > 0 && !m_alarm) {
        m_alarm = new QLabel(m_window);
        m_alarm->setObjectName("limit_alarm");
        m_alarm->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: rgb(200, "
                                              "30, 30); font-weight: bold; padding: 0 6px; }"));
        m_window->statusBar()->addPermanentWidget(m_alarm);
    }
    if (m_alarm) {
        m_alarm->setText(alarm_text());
        m_alarm->setVisible(count > 0);
    }
    retitle();
}

// Rebuilds the title from its part before the suffix. With a count of 3, "Main -- LIMIT ALARM (2)"
// is cut to "Main" and becomes "Main -- LIMIT ALARM (3)"; with a count of 0 it stays "Main".
void MonitorHooks::retitle() {
    if (m_retitling)
        return;
    QString title = m_window->windowTitle();
    const int at = title.indexOf(SUFFIX_START);
    if (at >= 0)
        title.truncate(at);
    title += title_suffix(m_count);
    if (title == m_window->windowTitle())
        return;
    // setWindowTitle emits windowTitleChanged, which calls retitle() again before it returns; the
    // flag ends that inner call at once.
    m_retitling = true;
    m_window->setWindowTitle(title);
    m_retitling = false;
}

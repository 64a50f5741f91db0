/*
 * Shows the monitor's logged events in a table that can be filtered, acknowledged and exported.
 * The window keeps its own list, filled from the history at opening and extended by each
 * event_logged signal, and the table is a filtered view of that list. A new event is added as a
 * single row, while a change of filter or an acknowledgement rebuilds the table. The table and the
 * export apply the same test, so the filter also decides what goes into the file.
 */
#include "tools/event_log_window.h"

#include "core/controller.h"
#include "monitor/monitor.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

// The order must match the fields returned by cells, which are placed by position; the table also
// takes its column count from here.
const QStringList HEADERS{"Time (UTC)", "Frequency (MHz)", "Level (dBm)", "Margin (dB)",
                          "Mask",       "Trace",           "Analyzer",    "Acknowledged"};
// What the window reads from the history when it opens.
constexpr int SHOWN_EVENTS = 5000;

// A CSV field: quoted when it holds a separator, a quote or a line break.
QString csv_field(QString text) {
    if (text.contains(',') || text.contains('"') || text.contains('\n')) {
        // Inner quotes are doubled before the outer pair is added, or the outer ones would be
        // doubled too: A,"B" becomes "A,""B""".
        text.replace('"', QStringLiteral("\"\""));
        return '"' + text + '"';
    }
    return text;
}

} // namespace

EventLogWindow::EventLogWindow(SpecAController* controller, Monitor* monitor, QWidget* parent)
    : QWidget(parent, Qt::Window), m_controller(controller), m_monitor(monitor) {
    setObjectName("event_log");
    setWindowTitle(QStringLiteral("Event Log"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_filter = new QLineEdit(this);
    m_filter->setObjectName("event_filter");
    m_filter->setPlaceholderText(QStringLiteral("Filter: mask, analyzer or MHz"));
    connect(m_filter, &QLineEdit::textChanged, this, &EventLogWindow::refilter);
    m_unacknowledged = new QCheckBox(QStringLiteral("Unacknowledged only"), this);
    m_unacknowledged->setObjectName("unacknowledged_only");
    connect(m_unacknowledged, &QCheckBox::toggled, this, &EventLogWindow::refilter);
    auto* ack = new QPushButton(QStringLiteral("Acknowledge All"), this);
    ack->setObjectName("acknowledge_all");
    // Only asks the monitor; the list here changes when events_acknowledged comes back.
    connect(ack, &QPushButton::clicked, this, [this] { m_monitor->acknowledge(); });
    auto* save = new QPushButton(QStringLiteral("Export CSV..."), this);
    save->setObjectName("export_events");
    connect(save, &QPushButton::clicked, this, [this] {
        const QString path = m_controller->dialogs().save_file_name(
            QStringLiteral("Export Events"), m_controller->default_recordings_directory,
            QStringLiteral("CSV files (*.csv)"));
        // An empty path means the dialog was cancelled, so it passes without a warning.
        if (!path.isEmpty() && !export_csv(path))
            m_controller->dialogs().warning(QStringLiteral("Export Events"),
                                            QStringLiteral("Cannot write %1").arg(path));
    });
    bar->addWidget(m_filter, 1);
    bar->addWidget(m_unacknowledged);
    bar->addWidget(ack);
    bar->addWidget(save);
    layout->addLayout(bar);
    m_table = new QTableWidget(0, HEADERS.size(), this);
    m_table->setObjectName("event_table");
    m_table->setHorizontalHeaderLabels(HEADERS);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);
    resize(900, 420);

    connect(monitor, &Monitor::event_logged, this, &EventLogWindow::add);
    connect(monitor, &Monitor::events_acknowledged, this, [this] {
        // Marks every event held, including those the filter hides. The rebuild then drops them
        // all from the table if only unacknowledged events are wanted.
        for (HistoryEvent& e : m_events)
            e.acknowledged = true;
        refilter();
    });
    // Comes last because filling the table reads the filter box and the check box.
    reload();
}

void EventLogWindow::reload() {
    m_events = m_monitor->history().events(SHOWN_EVENTS);
    refilter();
}

// Puts the event at the front of the list and, if it passes the filter, in the top row, which
// avoids a rebuild for each event. An event that does not pass is still kept, so it can appear
// once the filter changes.
void EventLogWindow::add(const HistoryEvent& event) {
    m_events.prepend(event);
    if (m_events.size() > SHOWN_EVENTS)
        m_events.removeLast();
    if (!passes(event))
        return;
    m_table->insertRow(0);
    const QStringList c = cells(event);
    for (int i = 0; i < c.size(); ++i)
        m_table->setItem(0, i, new QTableWidgetItem(c[i]));
    // Without a filter, a full table reaches 5001 rows here and loses its bottom one, in step with
    // the entry just dropped from the list.
    if (m_table->rowCount() > SHOWN_EVENTS)
        m_table->removeRow(m_table->rowCount() - 1);
}

// Turns an event into display text, one string per column. The frequency goes from Hz to MHz with
// six decimals, so 2450500000 reads 2450.500000 and single hertz stay visible. Traces count from 0
// inside and from 1 on screen.
QStringList EventLogWindow::cells(const HistoryEvent& e) {
    return {QDateTime::fromMSecsSinceEpoch(e.time_ms, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss.zzz"),
            QString::number(e.freq / 1e6, 'f', 6),
            QString::number(e.level, 'f', 2),
            QString::number(e.margin, 'f', 2),
            e.mask,
            QString::number(e.trace + 1),
            e.analyzer,
            e.acknowledged ? QStringLiteral("yes") : QStringLiteral("no")};
}

// Both conditions must hold: the check box, then the text, which may match the mask, the analyzer
// or the frequency.
bool EventLogWindow::passes(const HistoryEvent& e) const {
    if (m_unacknowledged->isChecked() && e.acknowledged)
        return false;
    const QString f = m_filter->text().trimmed();
    if (f.isEmpty())
        return true;
    // The frequency is compared as the text the table shows, and any part of it counts: both
    // "2450.5" and "50.5" find 2450.500000.
    return e.mask.contains(f, Qt::CaseInsensitive) || e.analyzer.contains(f, Qt::CaseInsensitive) ||
           QString::number(e.freq / 1e6, 'f', 6).contains(f);
}

void EventLogWindow::refilter() {
    // Removing the rows also deletes their items, which the table owns; the loop then adds rows in
    // list order.
    m_table->setRowCount(0);
    for (const HistoryEvent& e : m_events) {
        if (!passes(e))
            continue;
        const int r = m_table->rowCount();
        m_table->insertRow(r);
        const QStringList c = cells(e);
        for (int i = 0; i < c.size(); ++i)
            m_table->setItem(r, i, new QTableWidgetItem(c[i]));
    }
}

// Filters the list afresh instead of reading the table, so the export gets full values and not
// rounded cell text.
QVector<HistoryEvent> EventLogWindow::shown() const {
    QVector<HistoryEvent> out;
    for (const HistoryEvent& e : m_events)
        if (passes(e))
            out.append(e);
    return out;
}

bool EventLogWindow::export_csv(const QString& path) const {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "time_utc,frequency_hz,level_dbm,margin_db,mask,trace,analyzer,acknowledged\n";
    // Unlike the table, the file has the frequency in Hz and the acknowledgement as 1 or 0.
    // QString::number always writes a decimal point, so numbers cannot add a comma; only the mask
    // and analyzer texts go through csv_field.
    for (const HistoryEvent& e : shown())
        out << QDateTime::fromMSecsSinceEpoch(e.time_ms, Qt::UTC).toString(Qt::ISODateWithMs) << ','
            << QString::number(e.freq, 'f', 1) << ',' << QString::number(e.level, 'f', 2) << ','
            << QString::number(e.margin, 'f', 2) << ',' << csv_field(e.mask) << ',' << (e.trace + 1)
            << ',' << csv_field(e.analyzer) << ',' << (e.acknowledged ? 1 : 0) << '\n';
    // The stream buffers its text, so it must be flushed before commit closes the file. commit
    // returns false if an earlier write failed, which the caller reports.
    out.flush();
    return file.commit();
}

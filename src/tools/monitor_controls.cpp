/*
 * Edits limit masks in a round trip: a control changes a copy of the selected trace's mask,
 * put_mask swaps it into a copy of the list, and apply_masks sends the list as text in one app
 * option. The list m_masks changes only when app_changed parses that option, after which show_mask
 * rebuilds the table. Verdicts take another path: the monitor signals them and show_verdict picks
 * the one of the selected trace. Failure actions and recording lengths are plain app options.
 */
#include "tools/monitor_controls.h"

#include "core/controller.h"
#include "core/program_folders.h"
#include "monitor/monitor.h"
#include "tools/event_log_window.h"
#include "tools/occupancy_window.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr double MHZ = 1e6;
// Columns of the points table.
enum Column { LINE, TYPE, FREQ, LEVEL, COLUMNS };
// One title per Column value and in the same order; show_mask fills its cells in this order too,
// so a new column has to be added in all three places.
const QStringList HEADERS{"Line", "Type", "MHz", "dBm"};

// App option, box text and object name of each action on failure.
struct Action {
    const char* key;
    const char* text;
};
const Action ACTIONS[] = {{"limit_alarm", "Alarm"},   {"limit_sound", "Sound"},
                          {"limit_log", "Log Event"}, {"limit_snapshot", "Snapshot"},
                          {"limit_record", "Record"}, {"limit_pause", "Pause"}};

QString number(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

} // namespace

// Builds the rows top to bottom with row as the running grid line: a widget that shares its line
// uses row, and the last one on the line uses row++. The signals of the controller and the monitor
// are connected after all widgets exist, since their handlers use the widgets without null checks.
MonitorControls::MonitorControls(SpecAController* controller, QWidget* parent)
    : QGroupBox(parent), m_controller(controller), m_monitor(Monitor::of(controller)) {
    setObjectName("monitor_controls");
    initialize_groupbox_stylesheet(this, controller);
    if (!m_monitor)
        m_monitor = new Monitor(controller);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(4);
    int row = 0;
    grid->addWidget(create_title_label(QStringLiteral("MONITOR"), controller), row++, 0, 1, 2);

    m_verdict = create_text_display_field(QStringLiteral("No mask"), controller);
    m_verdict->setObjectName("limit_verdict");
    grid->addWidget(m_verdict, row++, 0, 1, 2);
    m_alarms = create_text_display_field(QStringLiteral("Alarms: 0"), controller);
    m_alarms->setObjectName("alarm_count");
    grid->addWidget(m_alarms, row, 0);
    auto* ack = new QPushButton(QStringLiteral("Acknowledge"), this);
    ack->setObjectName("acknowledge");
    connect(ack, &QPushButton::clicked, this, [this] { m_monitor->acknowledge(); });
    grid->addWidget(ack, row++, 1);

    auto* log = new QPushButton(QStringLiteral("Event Log..."), this);
    log->setObjectName("open_event_log");
    connect(log, &QPushButton::clicked, this, [this] {
        event_log()->show();
        event_log()->raise();
    });
    auto* occupancy_button = new QPushButton(QStringLiteral("Occupancy..."), this);
    occupancy_button->setObjectName("open_occupancy");
    connect(occupancy_button, &QPushButton::clicked, this, [this] {
        occupancy()->show();
        occupancy()->raise();
    });
    grid->addWidget(log, row, 0);
    grid->addWidget(occupancy_button, row++, 1);
    grid->addWidget(create_item_label(QStringLiteral("Mask of")), row, 0);
    m_trace = new QComboBox(this);
    m_trace->setObjectName("mask_trace");
    for (int t = 1; t <= 6; ++t)
        m_trace->addItem(QStringLiteral("Trace %1").arg(t));
    // Connected after the items are in: the first addItem moves the index from -1 to 0, and a
    // show_mask at that moment would use m_enabled and m_table before they exist.
    connect(m_trace, &QComboBox::currentIndexChanged, this, [this] { show_mask(); });
    grid->addWidget(m_trace, row++, 1);
    m_enabled = new QCheckBoxWidget(QStringLiteral("Mask On"), QColor(), this);
    m_enabled->setObjectName("mask_enabled");
    connect(m_enabled, &QCheckBoxWidget::clicked, this, &MonitorControls::apply_table);
    grid->addWidget(m_enabled, row++, 0, 1, 2);

    m_table = new QTableWidget(0, COLUMNS, this);
    m_table->setObjectName("mask_points");
    m_table->setHorizontalHeaderLabels(HEADERS);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for all sections, which would otherwise set this column back to
    // ResizeToContents.
    m_table->horizontalHeader()->setSectionResizeMode(FREQ, QHeaderView::Stretch);
    // Rows as high as their text, and room for five of them, so the panel fits a laptop's column.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height() +
                              5 * m_table->verticalHeader()->defaultSectionSize() + 4);
    m_table->setMaximumHeight(m_table->minimumHeight());
    // cellChanged also fires for cells set by code, which is why show_mask blocks the table's
    // signals while it fills it.
    connect(m_table, &QTableWidget::cellChanged, this, &MonitorControls::apply_table);
    grid->addWidget(m_table, row++, 0, 1, 2);

    auto* add = new QPushButton(QStringLiteral("Add Point"), this);
    add->setObjectName("add_point");
    connect(add, &QPushButton::clicked, this, [this] {
        // The point goes to the end of the last line, 1 MHz above that line's last point and at
        // its level: after 100 MHz at -40 dBm comes 101 MHz at -40 dBm. A line without points
        // starts at the centre frequency, or at 0 if there is no state, with -50 dBm.
        LimitMask mask = current_mask();
        const SpecAStatePtr s = m_controller->state();
        const double f = s ? s->center() : 0.0;
        if (mask.lines.isEmpty())
            mask.lines.append(LimitLine{});
        LimitLine& line = mask.lines.back();
        const double after = line.points.isEmpty() ? f : line.points.back().freq + 1 * MHZ;
        line.points.append({after, line.points.isEmpty() ? -50.0 : line.points.back().level});
        put_mask(mask);
    });
    auto* remove = new QPushButton(QStringLiteral("Remove Point"), this);
    remove->setObjectName("remove_point");
    connect(remove, &QPushButton::clicked, this, [this] {
        // Takes the current row, or the last one if there is none; an empty table gives -1 and
        // nothing happens.
        const int r = m_table->currentRow() >= 0 ? m_table->currentRow() : m_table->rowCount() - 1;
        if (r < 0)
            return;
        m_table->removeRow(r);
        // removeRow does not emit cellChanged, so the change has to be applied by hand.
        apply_table();
    });
    grid->addWidget(add, row, 0);
    grid->addWidget(remove, row++, 1);

    grid->addWidget(create_item_label(QStringLiteral("Margin")), row, 0);
    // The margin is no app option: it is read at the moment one of the next three buttons makes a
    // line, and later changes leave existing lines as they are.
    m_margin = new QDoubleSpinBoxPlayback(QStringLiteral(" dB"), 1);
    m_margin->setParent(this);
    m_margin->setObjectName("mask_margin");
    m_margin->setRange(-100.0, 100.0);
    m_margin->setValue(6.0);
    grid->addWidget(m_margin, row++, 1);
    auto* upper = new QPushButton(QStringLiteral("Upper From Trace"), this);
    upper->setObjectName("upper_from_trace");
    connect(upper, &QPushButton::clicked, this,
            [this] { line_from_trace(LimitLine::Type::Upper); });
    auto* lower = new QPushButton(QStringLiteral("Lower From Trace"), this);
    lower->setObjectName("lower_from_trace");
    connect(lower, &QPushButton::clicked, this,
            [this] { line_from_trace(LimitLine::Type::Lower); });
    grid->addWidget(upper, row, 0);
    grid->addWidget(lower, row++, 1);
    auto* relative = new QPushButton(QStringLiteral("Follow Reference"), this);
    relative->setObjectName("relative_line");
    relative->setToolTip(QStringLiteral("Store the latest spectrum as the reference and add an "
                                        "upper line that follows it by the margin"));
    connect(relative, &QPushButton::clicked, this, &MonitorControls::relative_line);
    auto* clear = new QPushButton(QStringLiteral("Clear Mask"), this);
    clear->setObjectName("clear_mask");
    connect(clear, &QPushButton::clicked, this, [this] {
        LimitMask empty;
        empty.trace = selected_trace();
        put_mask(empty);
    });
    grid->addWidget(relative, row, 0);
    grid->addWidget(clear, row++, 1);

    grid->addWidget(create_item_label(QStringLiteral("On failure"), 0, true), row++, 0, 1, 2);
    int col = 0;
    for (const Action& a : ACTIONS) {
        auto* box = new QCheckBoxWidget(QString::fromLatin1(a.text), QColor(), this);
        const QString key = QString::fromLatin1(a.key);
        box->setObjectName(key);
        connect(box, &QCheckBoxWidget::clicked, this, [this, key, box] {
            m_controller->apply_app_options({{key, box->isChecked()}});
        });
        m_actions.insert(key, box);
        grid->addWidget(box, row, col);
        // Two boxes to a line, so six actions end with row on a fresh line. An odd number would
        // leave row on the half-filled line, and the next label would land on top of the last box.
        if (++col == 2) {
            col = 0;
            ++row;
        }
    }
    grid->addWidget(create_item_label(QStringLiteral("Spectra before")), row, 0);
    m_before = new QSpinBoxPlayback(QString(), this);
    m_before->setObjectName("limit_record_before");
    m_before->setRange(0, 1000);
    connect(m_before, &QSpinBox::editingFinished, this, [this] {
        m_controller->apply_app_options({{"limit_record_before", qlonglong(m_before->value())}});
    });
    grid->addWidget(m_before, row++, 1);
    grid->addWidget(create_item_label(QStringLiteral("Seconds after")), row, 0);
    m_seconds = new QDoubleSpinBoxPlayback(QStringLiteral(" s"), 1);
    m_seconds->setParent(this);
    m_seconds->setObjectName("limit_record_seconds");
    m_seconds->setRange(0.0, 3600.0);
    connect(m_seconds, &QDoubleSpinBox::editingFinished, this, [this] {
        m_controller->apply_app_options({{"limit_record_seconds", m_seconds->value()}});
    });
    grid->addWidget(m_seconds, row++, 1);

    m_history = create_text_display_field(QString(), controller);
    m_history->setObjectName("history_place");
    m_history->setWordWrap(true);
    grid->addWidget(m_history, row++, 0, 1, 2);
    // Another history for this run only: a settings file never names one, so a file passed on
    // cannot send the monitoring to somebody else's server.
    m_target = new QLineEdit(this);
    m_target->setObjectName("history_target");
    m_target->setPlaceholderText(QStringLiteral("file, or host=... dbname=..."));
    auto* open_history = new QPushButton(QStringLiteral("Use"), this);
    open_history->setObjectName("open_history");
    connect(open_history, &QPushButton::clicked, this, &MonitorControls::open_history);
    connect(m_target, &QLineEdit::returnPressed, this, &MonitorControls::open_history);
    grid->addWidget(m_target, row, 0);
    grid->addWidget(open_history, row++, 1);

    connect(controller, &SpecAController::app_change, this, &MonitorControls::app_changed);
    connect(controller, &SpecAController::warning_change, this,
            [this](const OptionMap& state, const QStringList& changed) {
                if (changed.contains(QStringLiteral("limit_alarm_count")))
                    m_alarms->setText(QStringLiteral("Alarms: %1")
                                          .arg(state.value("limit_alarm_count").toLongLong()));
            });
    connect(m_monitor, &Monitor::verdict_change, this, &MonitorControls::show_verdict);
    connect(m_monitor, &Monitor::history_change, this, &MonitorControls::show_history);
    // Naming every option as changed makes app_changed fill the controls from the present values;
    // without it they would keep their defaults until the next change.
    QStringList keys;
    for (const auto& entry : controller->app_options())
        keys << entry.first;
    app_changed(controller->app_options(), keys);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// Makes the window on first use, handing it the top-level window of that moment. The QPointer
// turns null if the window is deleted, so the next call makes a new one instead of returning a
// dangling pointer.
EventLogWindow* MonitorControls::event_log() {
    if (!m_event_log)
        m_event_log = new EventLogWindow(m_controller, m_monitor, window());
    return m_event_log;
}

OccupancyWindow* MonitorControls::occupancy() {
    if (!m_occupancy)
        m_occupancy = new OccupancyWindow(m_controller, m_monitor, window());
    return m_occupancy;
}

void MonitorControls::open_history() {
    QString error;
    const QString target = m_target->text().trimmed();
    if (!m_monitor->open_history(target, ProgramFolders::current().user_data_directory(), &error)) {
        m_controller->dialogs().warning(QStringLiteral("History"), error);
    } else {
        m_target->clear();
        // Tests the pointer rather than calling event_log(), which would create the window just to
        // reload it.
        if (m_event_log)
            m_event_log->reload();
    }
}

void MonitorControls::show_history() {
    const HistoryStore& store = m_monitor->history();
    m_history->setText(store.is_open() ? QStringLiteral("History: %1").arg(store.description())
                                       : QStringLiteral("History: not kept"));
}

void MonitorControls::app_changed(const OptionMap& state, const QStringList& changed) {
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it)
        if (changed.contains(it.key()))
            it.value()->quiet_update(state.value(it.key()).toBool());
    // Only options named in changed are written, so a broadcast about something else does not
    // overwrite a value the operator is still typing.
    if (changed.contains(QStringLiteral("limit_record_before")))
        m_before->quiet_update(std::nullopt, std::nullopt,
                               state.value("limit_record_before").toInt());
    if (changed.contains(QStringLiteral("limit_record_seconds")))
        m_seconds->quiet_update(std::nullopt, std::nullopt,
                                state.value("limit_record_seconds").toDouble());
    if (changed.contains(QStringLiteral("limit_masks"))) {
        QVector<LimitMask> masks;
        // Text that cannot be parsed counts as no masks at all, so the table goes empty rather
        // than keeping the previous points.
        if (limit_masks_from_text(state.value("limit_masks").toString(), &masks, nullptr))
            m_masks = masks;
        else
            m_masks.clear();
        show_mask();
    }
    show_history();
}

// Counts from 0, as the trace field of a mask does: the entry "Trace 1" gives 0.
int MonitorControls::selected_trace() const {
    return m_trace->currentIndex();
}

// Returns a copy, so callers may change it freely; nothing takes effect until it goes through
// put_mask.
LimitMask MonitorControls::current_mask() const {
    for (const LimitMask& m : m_masks)
        if (m.trace == selected_trace())
            return m;
    LimitMask mask;
    mask.trace = selected_trace();
    mask.name = QStringLiteral("Trace %1").arg(mask.trace + 1);
    return mask;
}

void MonitorControls::show_mask() {
    const LimitMask mask = current_mask();
    // Without the blocker, a point row would run apply_table after its first cell; the cells still
    // empty fail its checks, and it would call show_mask again, without end.
    const QSignalBlocker blocker(m_table);
    m_enabled->quiet_update(mask.enabled && !mask.lines.isEmpty());
    m_table->setRowCount(0);
    for (int l = 0; l < mask.lines.size(); ++l) {
        const LimitLine& line = mask.lines[l];
        const QString type =
            line.type == LimitLine::Type::Upper ? QStringLiteral("Upper") : QStringLiteral("Lower");
        auto add_row = [&](const QString& freq, const QString& level, bool editable) {
            const int r = m_table->rowCount();
            m_table->insertRow(r);
            const QStringList cells{QString::number(l + 1), type, freq, level};
            for (int c = 0; c < COLUMNS; ++c) {
                auto* item = new QTableWidgetItem(cells[c]);
                if (!editable)
                    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                m_table->setItem(r, c, item);
            }
        };
        // A line that follows the reference has one read-only row with its signed margin: 6 gives
        // "+6.0 dB", while -3 gives "-3.0 dB" with the minus from the number itself.
        if (line.relative)
            add_row(QStringLiteral("reference"),
                    QStringLiteral("%1%2 dB")
                        .arg(line.margin >= 0 ? "+" : "")
                        .arg(number(line.margin, 1)),
                    false);
        // apply_table reads this text back, so the decimals set the precision an edit keeps: 1 Hz
        // in frequency and 0.01 dB in level.
        for (const LimitPoint& p : line.points)
            add_row(number(p.freq / MHZ, 6), number(p.level, 2), true);
    }
    show_verdict();
}

// Reads the whole table back into a mask, all or nothing: one bad cell discards the pass and
// redraws the stored mask. Rows are gathered by line number, so typing a new number in the Line
// column starts a new line.
void MonitorControls::apply_table() {
    LimitMask mask = current_mask();
    QMap<int, LimitLine> lines;
    // Relative lines have no rows to edit; they are kept as they are.
    for (int l = 0; l < mask.lines.size(); ++l)
        if (mask.lines[l].relative)
            lines.insert(l + 1, mask.lines[l]);
    bool ok = true;
    for (int r = 0; r < m_table->rowCount() && ok; ++r) {
        auto text = [&](int c) { return m_table->item(r, c) ? m_table->item(r, c)->text() : ""; };
        bool a = false, b = false, c = false;
        const int line = text(LINE).toInt(&a);
        const QString type = text(TYPE).trimmed().toLower();
        const double freq = text(FREQ).toDouble(&b) * MHZ;
        const double level = text(LEVEL).toDouble(&c);
        // Comes before the checks because the word "reference" is no number and would reject the
        // whole table.
        if (lines.contains(line) && lines[line].relative)
            continue;
        if (!a || line < 1 || !b || !c || !std::isfinite(freq) || !std::isfinite(level) ||
            (type != QLatin1String("upper") && type != QLatin1String("lower"))) {
            ok = false;
            break;
        }
        // The first row with a number creates its line here. Each row sets the type again, so the
        // last row of a line decides it.
        LimitLine& l = lines[line];
        l.type = type == QLatin1String("upper") ? LimitLine::Type::Upper : LimitLine::Type::Lower;
        l.points.append({freq, level});
    }
    if (!ok) {
        show_mask(); // a cell that is not a number goes back to what the mask holds
        return;
    }
    mask.lines.clear();
    for (LimitLine line : lines) {
        // Rows may be typed in any order: 120, 100 and 110 MHz become 100, 110 and 120.
        std::sort(line.points.begin(), line.points.end(),
                  [](const LimitPoint& x, const LimitPoint& y) { return x.freq < y.freq; });
        mask.lines.append(line);
    }
    mask.enabled = m_enabled->isChecked();
    put_mask(mask);
}

// Works on a copy and leaves m_masks alone, which is updated when the option comes back through
// app_changed. Removing before appending keeps at most one mask for the trace.
void MonitorControls::put_mask(const LimitMask& mask) {
    QVector<LimitMask> masks = m_masks;
    masks.erase(std::remove_if(masks.begin(), masks.end(),
                               [&](const LimitMask& m) { return m.trace == mask.trace; }),
                masks.end());
    // A mask without lines is no mask.
    if (!mask.lines.isEmpty())
        masks.append(mask);
    apply_masks(masks);
}

void MonitorControls::apply_masks(QVector<LimitMask> masks) {
    // Sorting by trace keeps the order of edits out of the text: changing trace 3 before trace 1
    // still writes trace 1 first.
    std::sort(masks.begin(), masks.end(),
              [](const LimitMask& a, const LimitMask& b) { return a.trace < b.trace; });
    m_controller->apply_app_options({{"limit_masks", limit_masks_to_text(masks)}});
}

void MonitorControls::line_from_trace(LimitLine::Type type) {
    const QVector<double>& f = m_monitor->last_freq();
    const QVector<double>& p = m_monitor->last_power();
    if (f.isEmpty())
        return;
    LimitMask mask = current_mask();
    mask.enabled = true;
    mask.lines.append(LimitMask::line_from_trace(f, p, type, m_margin->value()));
    put_mask(mask);
}

void MonitorControls::relative_line() {
    const QVector<double>& f = m_monitor->last_freq();
    if (f.isEmpty())
        return;
    LimitMask mask = current_mask();
    mask.enabled = true;
    // The reference belongs to the mask, not to the line, so adding a second such line also
    // replaces the spectrum stored for the first.
    mask.ref_freq = f;
    mask.ref_level = m_monitor->last_power();
    LimitLine line;
    line.relative = true;
    line.margin = m_margin->value();
    mask.lines.append(line);
    put_mask(mask);
}

void MonitorControls::show_verdict() {
    // Masks come from the monitor rather than m_masks because its results are matched to them
    // index by index; the loop stops at the shorter list in case the two differ in length.
    const QVector<LimitMask>& masks = m_monitor->masks();
    const QVector<Monitor::MaskResult>& results = m_monitor->results();
    QString text = QStringLiteral("No mask");
    for (int m = 0; m < masks.size() && m < results.size(); ++m) {
        if (masks[m].trace != selected_trace())
            continue;
        const LimitVerdict& v = results[m].verdict;
        if (!results[m].judged_once || !v.judged)
            text = QStringLiteral("Not judged yet");
        else
            text = QStringLiteral("%1  margin %2 dB  (%3 failed)")
                       .arg(v.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
                       .arg(number(v.worst_margin, 2))
                       .arg(results[m].fail_count);
    }
    // Equal text is skipped, so captures that leave the verdict unchanged do not touch the label.
    if (m_verdict->text() != text)
        m_verdict->setText(text);
}

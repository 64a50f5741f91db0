/*
 * Builds a strip of text read-outs and cursor entry boxes and keeps it in step with the
 * controller's broadcasts. Each broadcast slot stores the state it is given, then uses the list of
 * changed names to decide which widgets to refresh. An edit in a cursor box takes the opposite
 * path: it becomes an apply call on the controller, and the delta labels follow when the plot
 * broadcast comes back. The slots use the widgets without null checks, so build() has to run
 * before a broadcast arrives. Attenuation needs both a state and an attached device, which may
 * come in either order.
 */
#include "displays/status_bar.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "device/nrx.h"
#include "displays/marker_label.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "widgets/readout_slot.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>

#include <cmath>

namespace {

// Hz per MHz. Vertical cursors and the crosshair frequency are kept in Hz and divided by this for
// display, so 2.45e9 reads as 2450.
constexpr double MHZ = 1e6;
const QString DELTA = QStringLiteral("\u0394");

QClickLabel* readout(SpecAController* controller, QWidget* parent, const QString& object_name,
                     const QString& text, const QString& reference_name,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QClickLabel(controller, text, reference_name, alignment, std::nullopt, 40,
                                  BLACK_NUM, parent);
    label->setObjectName(object_name);
    return label;
}

// A whole number of dB reads without decimals, as the analyzer's attenuator steps are.
QString attenuation_text(const QVariant& value) {
    // Turns 30.0 into "30" but leaves 0.5 as "0.5". A value that does not convert to a number is
    // returned as its own text, which is empty for an invalid variant.
    bool ok = false;
    const double db = value.toDouble(&ok);
    // Infinity equals its own floor, so the finite test is needed beside the whole-number test.
    // The 1e9 bound keeps the cast within the range of qlonglong, outside which the conversion is
    // undefined.
    if (ok && std::isfinite(db) && db == std::floor(db) && std::abs(db) < 1e9)
        return QString::number(static_cast<qlonglong>(db));
    return value.toString();
}

} // namespace

// The order h1, h2, v1, v2 is a contract: build() pairs these entries with its own table by index,
// and update_differences() takes 0 and 1 as levels, 2 and 3 as frequencies. The last member of
// each entry is the number of stored units per displayed unit. The option maps start from default
// states, so lookups have something to read before the first broadcast.
StatusBar::StatusBar(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_cursors{{{"h1_cursor", "h1_value", 1.0},
                                                            {"h2_cursor", "h2_value", 1.0},
                                                            {"v1_cursor", "v1_value", MHZ},
                                                            {"v2_cursor", "v2_value", MHZ}}},
      m_plot_options(PlotState().state), m_trace_options(TraceState().state) {
    setObjectName(QStringLiteral("status_bar"));
    connect(controller, &SpecAController::device_change, this, &StatusBar::device_changed);
    connect(controller, &SpecAController::state_change, this, &StatusBar::state_changed);
    connect(controller, &SpecAController::plot_change, this, &StatusBar::plot_changed);
    connect(controller, &SpecAController::app_change, this, &StatusBar::app_changed);
    connect(controller, &SpecAController::trace_change, this, &StatusBar::trace_changed);
    build();
}

void StatusBar::build() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    setMinimumHeight(MINIMUM_HEIGHT);
    // The plot column sets the width; a long read-out never widens the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* backdrop = new QLabel(this);
    backdrop->setObjectName(QStringLiteral("status_backdrop"));
    backdrop->setStyleSheet(QStringLiteral("QLabel { background-color: %1; }").arg(BLACK));
    // Spans five rows and seven columns behind the read-outs. Qt stacks later siblings on top, so
    // the backdrop has to be created before the labels it lies under.
    grid->addWidget(backdrop, 0, 0, 5, 7);

    m_scale_label = readout(m_controller, this, QStringLiteral("scale_label"),
                            QStringLiteral("Scale / Div"), QStringLiteral("Scale / Div"));
    m_ref_level_label = readout(m_controller, this, QStringLiteral("ref_level_label"),
                                QStringLiteral("Ref Level"), QStringLiteral("Reference Level"));
    m_attenuation_label = readout(m_controller, this, QStringLiteral("attenuation_label"),
                                  QStringLiteral("Attenuation: 30 dB"), QString());
    grid->addWidget(m_scale_label, 0, 0, 1, 1);
    grid->addWidget(m_ref_level_label, 1, 0, 1, 1);
    grid->addWidget(m_attenuation_label, 2, 0, 1, 1);

    for (int t = 0; t < static_cast<int>(m_trace_labels.size()); ++t) {
        m_trace_labels[t] = readout(m_controller, this, QStringLiteral("trace_label_%1").arg(t),
                                    QStringLiteral("T%1").arg(t + 1), QString());
        // Fills downwards, three labels to a column, starting at column 5: t = 4 lands in row 1,
        // column 6 and reads "T5".
        grid->addWidget(m_trace_labels[t], t % 3, 5 + t / 3, 1, 1);
    }

    // One row per cursor, in the same order as m_cursors. Limits are in the unit the box shows,
    // not the stored one.
    const struct {
        const char* name;
        const char* caption;
        const char* unit;
        int decimals;
        double min, max;
        int row, column;
    } rows[] = {{"h1", "H1: ", " dBm", DBM_DECIMALS, PLOT_YMIN, PLOT_YMAX, 4, 0},
                {"h2", "H2: ", " dBm", DBM_DECIMALS, PLOT_YMIN, PLOT_YMAX, 4, 1},
                {"v1", "V1: ", " MHz", FREQ_DECIMALS, PLOT_XMIN, PLOT_XMAX, 3, 0},
                {"v2", "V2: ", " MHz", FREQ_DECIMALS, PLOT_XMIN, PLOT_XMAX, 3, 1}};
    for (int i = 0; i < 4; ++i) {
        const auto& r = rows[i];
        const SpinBoxRow row =
            initialize_spinbox(m_controller, r.decimals, QLatin1String(r.unit),
                               QLatin1String(r.caption), r.min, r.max, WHITE_NUM);
        row.widget->setParent(this);
        row.widget->setObjectName(QStringLiteral("%1_row").arg(QLatin1String(r.name)));
        row.spinbox->setObjectName(QStringLiteral("%1_box").arg(QLatin1String(r.name)));
        // The strip shares the plot column's width; the kit's wide box would push the window
        // wider than a 1366-pixel screen once the cursors are on.
        row.spinbox->setMinimumSize(0, 20);
        // Rows stay hidden until plot_changed() sees the cursor's shown key switched on.
        row.widget->hide();
        m_cursors[i].row = row.widget;
        m_cursors[i].box = row.spinbox;
        grid->addWidget(row.widget, r.row, r.column, 1, 1);
        // editingFinished gives one request per completed entry instead of one per keystroke. It
        // also fires when the box merely loses focus, which cursor_edited() has to filter out. The
        // index is captured by value because the loop variable is gone by then.
        connect(row.spinbox, &QDoubleSpinBoxPlayback::editingFinished, this,
                [this, i] { cursor_edited(m_cursors[i]); });
    }

    // Labels made here start hidden; update_differences() shows one only while both cursors of its
    // pair are on.
    auto white_label = [this](const QString& name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(WHITE));
        label->hide();
        return label;
    };
    m_delta_v_label = white_label(QStringLiteral("delta_v_label"));
    m_delta_h_label = white_label(QStringLiteral("delta_h_label"));
    grid->addWidget(m_delta_v_label, 3, 2, 1, 1);
    grid->addWidget(m_delta_h_label, 4, 2, 1, 1);

    m_crosshair_label = readout(m_controller, this, QStringLiteral("crosshair_label"), QString(),
                                QString(), Qt::AlignRight | Qt::AlignVCenter);
    m_crosshair_label->hide();
    grid->addWidget(m_crosshair_label, 3, 4, 2, 3);
    m_marker_label = new MarkerLabel(m_controller, this);
    m_marker_label->setWordWrap(true);
    // On a narrow screen the cursor boxes keep their numbers readable; the long right-aligned
    // read-outs give way first.
    for (QWidget* readout :
         {static_cast<QWidget*>(m_marker_label), static_cast<QWidget*>(m_crosshair_label)})
        readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A tracking marker's reading changes with every capture: its slot keeps a new value from
    // laying out the window again.
    grid->addWidget(new ReadoutSlot(m_marker_label, this), 4, 4, 2, 3);
    // Spare width is shared equally by the cursor, delta and long read-out columns. Columns 5 and
    // 6 get no stretch, so the trace labels do not spread out.
    for (int column : {0, 1, 2, 4})
        grid->setColumnStretch(column, 1);
}

// Trace numbers are zero-based in the code and one-based on screen. Trace 0 with mode "Off" gives
// "T1:---/Blank" whether paused or not.
QString StatusBar::trace_text(int trace, const QString& mode, bool paused) {
    QString text = QStringLiteral("T%1:").arg(trace + 1);
    if (mode == QLatin1String("Off"))
        return text + QStringLiteral("---/") + QStringLiteral("Blank");
    // A mode name containing a slash is shortened to "Write", since the slash already separates
    // mode from status here. Other names appear unchanged, followed by "View" when paused and
    // "Active" otherwise.
    const QString short_name = mode.contains(QLatin1Char('/')) ? QStringLiteral("Write") : mode;
    return text + short_name + QLatin1Char('/') +
           (paused ? QStringLiteral("View") : QStringLiteral("Active"));
}

void StatusBar::cursor_edited(const CursorRow& cursor) {
    // Back to stored units: 2450.5 in a MHz box becomes 2.4505e9 Hz, while level boxes have a
    // scale of 1.
    const double value = cursor.box->value() * cursor.scale;
    // Leaving a box without typing in it is no request: the stored position, which the box shows
    // rounded, must not be replaced by its rounded text.
    const QVariant stored = m_plot_options.value(QLatin1String(cursor.value_key));
    // Both sides go through the box's own formatting, so they are compared at its precision. With
    // six decimals, a stored 100000000.4 Hz and a box value of 100 MHz both read 100.000000, and
    // the 0.4 Hz survives. Without a stored value there is nothing to protect and the entry is
    // sent.
    if (stored.isValid() && cursor.box->textFromValue(stored.toDouble() / cursor.scale) ==
                                cursor.box->textFromValue(cursor.box->value()))
        return;
    m_controller->apply_plot_options({{QLatin1String(cursor.value_key), values::real(value)}});
}

// Works from the stored options rather than the boxes, so the differences do not inherit the
// boxes' rounding. The caller must have updated m_plot_options first.
void StatusBar::update_differences() {
    auto on = [this](int i) {
        return m_plot_options.value(QLatin1String(m_cursors[i].shown_key)).toBool();
    };
    auto value = [this](int i) {
        return m_plot_options.value(QLatin1String(m_cursors[i].value_key)).toDouble();
    };
    // Levels of -20 and -50 dBm give 30.00 dB; the difference of two dBm values is a plain ratio,
    // hence the other unit. The absolute value makes the cursors' order irrelevant.
    if (on(0) && on(1)) {
        m_delta_h_label->setText(DELTA +
                                 QString::asprintf("H: %0.2f dB", std::abs(value(0) - value(1))));
        m_delta_h_label->show();
    } else {
        m_delta_h_label->hide();
    }
    if (on(2) && on(3)) {
        // Subtracts in Hz and scales afterwards: 2.40e9 and 2.45e9 read as 50.000000 MHz.
        m_delta_v_label->setText(
            DELTA + QString::asprintf("V: %0.6f MHz", std::abs(value(2) - value(3)) / MHZ));
        m_delta_v_label->show();
    } else {
        m_delta_v_label->hide();
    }
}

void StatusBar::plot_changed(const OptionMap& state, const QStringList& changed) {
    // Replaces the whole map, so the broadcast must carry the full set of options and not just the
    // changed ones. It comes first because update_differences() below reads the member, not the
    // argument.
    m_plot_options = state;
    auto has = [&](const char* key) { return changed.contains(QLatin1String(key)); };
    auto number = [&](const char* key) { return state.value(QLatin1String(key)).toDouble(); };
    auto flag = [&](const char* key) { return state.value(QLatin1String(key)).toBool(); };

    if (has("db_div"))
        m_scale_label->setText(QString::asprintf("Scale / Div: %0.1f dB", number("db_div")));
    if (has("ref_level"))
        m_ref_level_label->setText(QString::asprintf("Ref Level: %0.1f dBm", number("ref_level")));
    if (has("cross_hair"))
        m_crosshair_label->setVisible(flag("cross_hair"));
    // Mouse positions are dropped while the crosshair is off, which spares formatting text for a
    // hidden label. The pair holds Hz first, then dBm.
    if (has("mouse_pos") && flag("cross_hair")) {
        const Group pos = values::to_group(state.value(QStringLiteral("mouse_pos")));
        m_crosshair_label->setText(QString::asprintf("Crosshair: %0.6f MHz, %0.1f dBm",
                                                     pos.number(0) / MHZ, pos.number(1)));
    }
    bool cursors_changed = false;
    for (const CursorRow& c : m_cursors) {
        if (!has(c.shown_key))
            continue;
        cursors_changed = true;
        if (flag(c.shown_key)) {
            // The box is filled before its row appears, so a cursor switched on never shows an
            // outdated position.
            c.box->quiet_update(std::nullopt, std::nullopt, number(c.value_key) / c.scale);
            c.row->show();
        } else {
            c.row->hide();
        }
    }
    // A separate pass over the values, because a cursor can move without being switched. Hidden
    // boxes are updated as well.
    for (const CursorRow& c : m_cursors) {
        if (!has(c.value_key))
            continue;
        cursors_changed = true;
        c.box->quiet_update(std::nullopt, std::nullopt, number(c.value_key) / c.scale);
    }
    // Runs once after both passes, so a broadcast that touches several cursors recomputes the
    // deltas a single time.
    if (cursors_changed)
        update_differences();
}

void StatusBar::device_changed(NRX* dut) {
    // In this class the properties serve as a sign that a device is attached. With no device they
    // become null, and state_changed() then stores states without displaying them.
    m_properties = dut ? dut->properties() : nullptr;
    // An attachment broadcasts its settings before it names the analyzer: the label shows them
    // once both are there.
    if (m_state && m_properties)
        show_attenuation();
}

// Dereferences m_state, so callers check it beforehand, as both of them do.
void StatusBar::show_attenuation() {
    m_attenuation_label->setText(
        QStringLiteral("Attenuation: ") +
        attenuation_text(m_state->device_setting(QStringLiteral("attenuator"))) +
        QStringLiteral(" dB"));
}

void StatusBar::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    // Stored even when no device is known yet, so that device_changed() can show the attenuation
    // later.
    m_state = state;
    if (!m_state || !m_properties)
        return;
    // A restored or attached state names the whole settings group rather than its members.
    const bool whole_group = changed.contains(QStringLiteral("device_settings"));
    if (whole_group || changed.contains(QStringLiteral("device_settings.attenuator")))
        show_attenuation();
    // The entire strip is hidden while the I/Q output path is "CONNECTOR" and visible for any
    // other value.
    if (whole_group || changed.contains(QStringLiteral("device_settings.iq_output_path")))
        setVisible(m_state->device_setting(QStringLiteral("iq_output_path")).toString() !=
                   QLatin1String("CONNECTOR"));
}

void StatusBar::app_changed(const OptionMap& state, const QStringList& changed) {
    m_app_options = state;
    if (!changed.contains(QStringLiteral("selected_trace_tab")))
        return;
    // A missing or non-numeric value would convert to 0, which is a real trace index. The flag
    // keeps the previous selection in that case.
    bool ok = false;
    const int t = state.value(QStringLiteral("selected_trace_tab")).toInt(&ok);
    if (ok)
        m_active_trace = t;
}

void StatusBar::trace_changed(int trace, const IndexedOptions& state, const QStringList& changed) {
    // Kept before the index check, so the stored options stay current even for a trace that has no
    // label here.
    m_trace_options = state;
    if (trace < 0 || trace >= static_cast<int>(m_trace_labels.size()))
        return;
    const OptionMap own = state.value(trace);
    QClickLabel* label = m_trace_labels[trace];
    if (changed.contains(QStringLiteral("color")))
        label->setTextColor(values::to_color(own.value(QStringLiteral("color"))));
    // The text combines mode and pause, so a change in either rebuilds it from both current
    // values.
    if (changed.contains(QStringLiteral("mode")) || changed.contains(QStringLiteral("pause")))
        label->setText(trace_text(trace, own.value(QStringLiteral("mode")).toString(),
                                  own.value(QStringLiteral("pause")).toBool()));
}

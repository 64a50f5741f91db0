/*
 * Turns the controller's marker, trace and plot broadcasts into one line of text about the
 * selected marker. Each marker broadcast first goes into a kept store, then leads to a redraw only
 * if it concerns the selected marker or the selection itself. show_selected does the drawing: it
 * takes text from readout and colour from the kept trace options. A plot change brings no marker
 * data, so it redraws from the kept store, which therefore has to follow every marker broadcast.
 */
#include "displays/marker_label.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "core/util.h"
#include "displays/marker_readout.h"
#include "widgets/gui_style.h"

#include <algorithm>

// Both stores start from freshly built default states, so a plot change that arrives before the
// first marker or trace broadcast still has options to read.
MarkerLabel::MarkerLabel(SpecAController* controller, QWidget* parent)
    : QLabel(parent), m_marker_options(MarkerState().state), m_trace_options(TraceState().state) {
    setObjectName(QStringLiteral("marker_label"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont f = font();
    f.setBold(true);
    setFont(f);
    connect(controller, &SpecAController::marker_change, this, &MarkerLabel::marker_changed);
    connect(controller, &SpecAController::trace_change, this, &MarkerLabel::trace_changed);
    connect(controller, &SpecAController::state_change, this, &MarkerLabel::state_changed);
    connect(controller, &SpecAController::plot_change, this, &MarkerLabel::plot_changed);
}

QString MarkerLabel::readout(const IndexedOptions& store, int m, bool time_axis) {
    using marker_readout::NO_VALUE;
    const marker_readout::Reading r = marker_readout::reading(store, m);
    const std::optional<QString> place = marker_readout::place_text(r, time_axis);
    // Frequencies read in groups of three decimals; the unit stays even without a frequency.
    const QString shown_place =
        time_axis ? place.value_or(NO_VALUE)
                  : format_frequency_text(place.value_or(NO_VALUE + QLatin1Char(' ') + r.unit));
    // Markers count from 0 in the store and from 1 on screen. Both texts go through one arg call,
    // so a percent sign in the first could not be taken for a placeholder.
    QString text = QStringLiteral("%1    %2")
                       .arg(QStringLiteral("Marker %1: ").arg(m + 1) + shown_place,
                            marker_readout::power_text(r));
    const QString function = marker_readout::function_text(store, m);
    if (!function.isEmpty())
        text += QStringLiteral("    ") + function;
    return text;
}

void MarkerLabel::marker_changed(int marker, const IndexedOptions& state,
                                 const QStringList& changed) {
    // This comes before the early returns because plot_changed redraws from the kept store later.
    marker_readout::take_broadcast(m_marker_options, marker, state, changed);
    const int selected = state.value(-1).value(QStringLiteral("selected_marker")).toInt();
    const bool selection_changed = changed.contains(QStringLiteral("selected_marker"));
    // A change of selection has to pass whatever marker number it carries, since the newly
    // selected marker may have sent nothing itself.
    if (marker != selected && !selection_changed)
        return;
    const OptionMap own = state.value(selected);
    // Tested before the key filter below: "enabled" is not in that list, yet switching the marker
    // off must clear the text.
    if (!own.value(QStringLiteral("enabled")).toBool()) {
        setText(QString());
        return;
    }
    static const QStringList shown{QStringLiteral("freq"),     QStringLiteral("power"),
                                   QStringLiteral("function"), QStringLiteral("function_value"),
                                   QStringLiteral("ndb"),      QStringLiteral("unit")};
    if (!selection_changed && std::none_of(shown.begin(), shown.end(), [&](const QString& key) {
            return changed.contains(key);
        }))
        return;
    show_selected(state);
}

void MarkerLabel::show_selected(const IndexedOptions& state) {
    const int selected = state.value(-1).value(QStringLiteral("selected_marker")).toInt();
    const OptionMap own = state.value(selected);
    if (!own.value(QStringLiteral("enabled")).toBool()) {
        setText(QString());
        return;
    }
    setText(readout(state, selected, m_time_axis));
    const QColor color = marker_readout::trace_color(m_trace_options, own);
    const QString style = QStringLiteral("QLabel {color : rgb(%1, %2, %3);}")
                              .arg(color.red())
                              .arg(color.green())
                              .arg(color.blue());
    // A new style sheet polishes the label again and lays it out, and a tracking marker's
    // reading changes with every capture while its colour does not.
    if (styleSheet() != style)
        setStyleSheet(style);
}

void MarkerLabel::trace_changed(int trace, const IndexedOptions& state,
                                const QStringList& changed) {
    Q_UNUSED(trace)
    Q_UNUSED(changed)
    m_trace_options = state;
}

void MarkerLabel::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    follow_iq_output_path(this, state, changed);
}

void MarkerLabel::plot_changed(const OptionMap& state, const QStringList& changed) {
    // follow_time_axis has already updated m_time_axis when it returns true, so the redraw uses
    // the new axis.
    if (marker_readout::follow_time_axis(m_time_axis, state, changed))
        show_selected(m_marker_options);
}

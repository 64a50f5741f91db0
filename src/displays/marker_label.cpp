#include "displays/marker_label.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "core/util.h"
#include "displays/marker_readout.h"
#include "widgets/gui_style.h"

#include <algorithm>

namespace {

const QString NO_VALUE = QStringLiteral("---");
constexpr int POWER_PLACES = 2;

} // namespace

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
    const marker_readout::Reading r = marker_readout::reading(store, m);
    QString place;
    if (time_axis) {
        place = r.freq ? marker_readout::time_text(*r.freq) : NO_VALUE;
    } else {
        const QString freq =
            r.freq ? marker_readout::fixed(*r.freq / marker_readout::UNIT_MAGNITUDE(r.unit),
                                           marker_readout::UNIT_DECIMAL(r.unit))
                   : NO_VALUE;
        place = format_frequency_text(freq + QLatin1Char(' ') + r.unit);
    }
    const QString power =
        r.power ? marker_readout::fixed(*r.power, POWER_PLACES) + QLatin1Char(' ') + r.power_unit
                : NO_VALUE;
    QString text =
        QStringLiteral("%1    %2").arg(QStringLiteral("Marker %1: ").arg(m + 1) + place, power);
    const QString function = marker_readout::function_text(store, m);
    if (!function.isEmpty())
        text += QStringLiteral("    ") + function;
    return text;
}

void MarkerLabel::marker_changed(int marker, const IndexedOptions& state,
                                 const QStringList& changed) {
    marker_readout::take_broadcast(m_marker_options, marker, state, changed);
    const int selected = state.value(-1).value(QStringLiteral("selected_marker")).toInt();
    const bool selection_changed = changed.contains(QStringLiteral("selected_marker"));
    if (marker != selected && !selection_changed)
        return;
    const OptionMap own = state.value(selected);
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
    const QColor color =
        values::to_color(m_trace_options.value(own.value(QStringLiteral("trace")).toInt())
                             .value(QStringLiteral("color")));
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
    if (!changed.contains(QStringLiteral("zero_span")))
        return;
    const bool time_axis = state.value(QStringLiteral("zero_span")).toBool();
    if (time_axis == m_time_axis)
        return;
    m_time_axis = time_axis;
    show_selected(m_marker_options);
}

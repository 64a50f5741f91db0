/*
 * Turns one operator edit plus the current state into the changes it entails, as data, without
 * touching the controller. Frequency edits yield a Window kept within the device's limits, which
 * window_applies() converts; the bandwidth and marker rules return Applies directly. An empty
 * result means there is nothing to apply. Only run() changes anything, handing each entry to its
 * store in list order, so the order in which a rule builds its list is the order the controller
 * sees.
 */
#include "core/edit_rules.h"

#include "core/controller.h"
#include "core/types/group.h"
#include "core/util.h"

#include <algorithm>
#include <cmath>

namespace edit_rules {

const std::array<const char*, 6> VBW_FILTER_TYPES{
    "Synchronous", "Gaussian", "Bessel", "Butterworth", "Cheby.-0.1dB rip", "Cheby.-0.5dB rip"};
// Paired with VBW_FILTER_TYPES by index: both arrays must keep the same order and length.
const std::array<double, 6> VBW_FILTER_FACTORS{1.128, 1.083, 1.045, 1.026, 1.018, 0.98};

namespace {

// The panels show frequencies to the hertz or coarser, so two frequencies closer than half a
// hertz look the same to the operator; treating them as equal keeps a field that merely lost
// focus, or float noise from a unit conversion, from re-applying an unchanged window.
bool same_hz(double a, double b) {
    return std::abs(a - b) < 0.5;
}

// Limits from a damaged settings file may come in the wrong order; the lower one wins then,
// where std::clamp would be undefined.
double clamp(double value, double lo, double hi) {
    // With lo 10 and hi 1, a value of 5 first becomes 1 and then 10, so the result is lo.
    return std::max(lo, std::min(value, hi));
}

// A number option as a float: the first element of a list or group, nothing when absent, text,
// a boolean or not finite.
std::optional<double> number_of(const QVariant& value) {
    const std::optional<double> x = values::number_of(value);
    if (!x || !std::isfinite(*x))
        return std::nullopt;
    return x;
}

} // namespace

// The middle field is the marker index; run() reads it only for the Marker store, so 0 is a filler
// here.
Apply settings(const OptionMap& changes) {
    return {Apply::Store::Settings, 0, changes};
}
Apply device_settings(const OptionMap& changes) {
    return {Apply::Store::DeviceSettings, 0, changes};
}
Apply plot_options(const OptionMap& changes) {
    return {Apply::Store::PlotOptions, 0, changes};
}
Apply marker(int marker, const OptionMap& changes) {
    return {Apply::Store::Marker, marker, changes};
}

void run(SpecAController& controller, const Applies& applies) {
    for (const Apply& a : applies) {
        switch (a.store) {
        case Apply::Store::Settings:
            controller.apply_settings(a.changes);
            break;
        case Apply::Store::DeviceSettings:
            controller.apply_device_settings(a.changes);
            break;
        case Apply::Store::PlotOptions:
            controller.apply_plot_options(a.changes);
            break;
        case Apply::Store::Marker: {
            // apply_marker_options takes parallel lists, so key and value are appended together to
            // keep their positions matched.
            QStringList keys;
            QVariantList values;
            for (const auto& [key, value] : a.changes) {
                keys << key;
                values << value;
            }
            controller.apply_marker_options(a.marker, keys, values);
            break;
        }
        }
    }
}

// --- Frequency window ---------------------------------------------------------------------------

std::optional<Window> center_edited(const SpecAState& state, double c) {
    // Compared before clamping, against the centre in force, so an untouched field never reaches
    // the limit logic.
    if (same_hz(c, state.center()))
        return std::nullopt;
    c = clamp(c, state.centermin(), state.centermax());
    double s = state.span();
    double start = c - s / 2.0;
    double stop = c + s / 2.0;
    const double delta = c - state.center();
    // Only the edge the centre moves towards is tested. The centre wins over the span: with a span
    // of 2 GHz and an upper limit of 6 GHz, entering 5.5 GHz would stop at 6.5, so stop becomes 6,
    // the span 1 and start 5 GHz. spanmin is the floor for that shrinking.
    if (delta > 0 && stop > state.fstopmax()) {
        stop = state.fstopmax();
        s = std::max((stop - c) * 2.0, state.spanmin());
        start = stop - s;
    }
    if (delta < 0 && start < state.fstartmin()) {
        start = state.fstartmin();
        s = std::max((c - start) * 2.0, state.spanmin());
        stop = start + s;
    }
    return Window{c, s, start, stop};
}

std::optional<Window> span_edited(const SpecAState& state, double s) {
    if (same_hz(s, state.span()))
        return std::nullopt;
    s = clamp(s, state.spanmin(), state.spanmax());
    const double half = s / 2.0;
    const double delta = s - state.span();
    double c = state.center();
    double stop = c + half;
    double start = c - half;
    // Clamping can bring the entry back to the current span, for instance a larger value typed
    // while already at spanmax.
    if (same_hz(delta, 0.0))
        return std::nullopt;
    // A shrinking span keeps its centre and needs no edge test; only growth can push the window
    // over a limit.
    if (delta > 0) {
        // The two edge tests are deliberately lopsided: the upper one adds half the growth to
        // the new stop, the lower one takes the whole growth off the new start.
        if (stop + delta / 2.0 > state.fstopmax()) {
            // Here the span wins and the centre slides. Growing from 1 to 2 GHz around 5 GHz with
            // a limit of 6.2 GHz tests 6 + 0.5 against 6.2, so the window becomes 4.2 to 6.2 GHz,
            // centred on 5.2.
            stop = state.fstopmax();
            start = stop - s;
            if (start < state.fstartmin()) {
                start = state.fstartmin();
                stop = start + s;
            }
            c = stop - half;
        } else if (start - delta < state.fstartmin()) {
            start = state.fstartmin();
            stop = start + s;
            if (stop > state.fstopmax()) {
                stop = state.fstopmax();
                start = stop - s;
            }
            c = start + half;
        }
    }
    return Window{c, s, start, stop};
}

std::optional<Window> start_edited(const SpecAState& state, double f) {
    if (same_hz(f, state.fstart()))
        return std::nullopt;
    f = clamp(f, state.fstartmin(), state.fstartmax());
    // Repeated after clamping: an entry beyond the limit while start already sits on it changes
    // nothing.
    if (same_hz(f, state.fstart()))
        return std::nullopt;
    double stop = state.fstop();
    double s = stop - f;
    // Stop stays put unless the span gets too small, which includes a start entered above stop,
    // where s is negative. Stop is then pushed to spanmin above the new start; if that passes
    // fstopmax, stop is pinned there and the start moves back instead.
    if (s < state.spanmin()) {
        stop = f + state.spanmin();
        s = state.spanmin();
        if (stop > state.fstopmax()) {
            stop = state.fstopmax();
            f = stop - state.spanmin();
        }
    }
    return Window{f + s / 2.0, s, f, stop};
}

std::optional<Window> stop_edited(const SpecAState& state, double f) {
    if (same_hz(f, state.fstop()))
        return std::nullopt;
    f = clamp(f, state.fstopmin(), state.fstopmax());
    if (same_hz(f, state.fstop()))
        return std::nullopt;
    double start = state.fstart();
    double s = f - start;
    // Mirror of start_edited(): start gives way first, and the entered stop is raised only when
    // start has reached fstartmin.
    if (s < state.spanmin()) {
        start = f - state.spanmin();
        s = state.spanmin();
        if (start < state.fstartmin()) {
            start = state.fstartmin();
            f = start + state.spanmin();
        }
    }
    return Window{f - s / 2.0, s, start, f};
}

Applies window_applies(const Window& w) {
    // The four window values travel in one apply so that they change together; the device settings
    // follow with the centre alone.
    return {
        settings({{"center", w.center}, {"span", w.span}, {"fstart", w.start}, {"fstop", w.stop}}),
        device_settings({{"freq", w.center}})};
}

// --- Amplitude ----------------------------------------------------------------------------------

const QStringList& default_attenuator_steps() {
    static const QStringList steps{"0", "10", "20", "30"};
    return steps;
}

// --- Resolution and video bandwidth -------------------------------------------------------------

int video_average_count(double rbw, double vbw, const QString& filter) {
    // An unknown filter name keeps this first factor, the Synchronous one.
    double kf = VBW_FILTER_FACTORS[0];
    for (std::size_t i = 0; i < VBW_FILTER_TYPES.size(); ++i)
        if (filter == VBW_FILTER_TYPES[i])
            kf = VBW_FILTER_FACTORS[i];
    const double ratio = vbw != 0.0 ? rbw / vbw : 1.0;
    // Synchronous with rbw 100 kHz and vbw 10 kHz gives 2 * 1.128 * 10 / pi = 7.18, hence 7
    // averages. Equal bandwidths give 0.72, hence 1; smaller ratios can round to 0, which the
    // floor below lifts to 1.
    const double n = std::nearbyint(2.0 * kf * ratio / M_PI);
    return std::max(1, static_cast<int>(n));
}

QString video_filter(const OptionMap& plot_options) {
    const QVariant filter = plot_options.value("vbw_filter");
    return filter.isValid() ? filter.toString() : QString(VBW_FILTER_TYPES[0]);
}

std::optional<std::pair<double, double>> rbw_range(const SpecAState& state) {
    const QVariantList values = state.rbw_values();
    if (values.isEmpty())
        return std::nullopt;
    // The list is scanned in full, so its values need not be sorted.
    double smallest = values.first().toDouble();
    double largest = smallest;
    for (const QVariant& v : values) {
        smallest = std::min(smallest, v.toDouble());
        largest = std::max(largest, v.toDouble());
    }
    return std::make_pair(smallest, largest);
}

Applies rbw_values_changed(const SpecAState& state) {
    const auto range = rbw_range(state);
    if (!range)
        return {};
    // Only a bandwidth outside the new range is moved, to the nearest end; one lying between two
    // listed values is left alone.
    if (state.rbw() > range->second)
        return {settings({{"rbw", range->second}})};
    if (state.rbw() < range->first)
        return {settings({{"rbw", range->first}})};
    return {};
}

Applies rbw_entered(const SpecAState& state, double rbw) {
    Applies out;
    // Automatic mode is switched off ahead of the value, and only if it was on.
    if (state.rbw_auto())
        out << settings({{"rbw_auto", false}});
    out << settings({{"rbw", std::round(rbw)}});
    return out;
}

Applies auto_rbw_set(bool on) {
    // The switch is held in both stores, so both are updated here to keep them in agreement.
    return {settings({{"rbw_auto", on}}), plot_options({{"rbw_auto", on}})};
}

Applies video_ratio_entered(int ratio, double shown_rbw, double rbw, const QString& filter) {
    // The video bandwidth comes from the shown rbw, while the average count below uses the rbw
    // passed beside it. A ratio of 10 at a shown 100 kHz gives 10 kHz; a ratio of 0 or less makes
    // vbw equal to the shown rbw.
    const double vbw = ratio > 0 ? shown_rbw / ratio : shown_rbw;
    return {
        settings({{"vbw_ratio", qlonglong(ratio)}}), plot_options({{"vbw", vbw}}),
        plot_options({{"vbw_ratio_filtered", qlonglong(video_average_count(rbw, vbw, filter))}})};
}

Applies rbw_followed(double rbw, int ratio, const QString& filter) {
    const double vbw = rbw / ratio;
    // vbw_ratio itself is not written: the ratio is the input that stays fixed while vbw and the
    // count follow the rbw.
    return {plot_options(
        {{"vbw", vbw}, {"vbw_ratio_filtered", qlonglong(video_average_count(rbw, vbw, filter))}})};
}

Applies video_filter_chosen(double rbw, double vbw, const QString& filter) {
    // The count goes first, so it already fits the new filter when the filter's name is applied.
    return {
        plot_options({{"vbw_ratio_filtered", qlonglong(video_average_count(rbw, vbw, filter))}}),
        plot_options({{"vbw_filter", filter}})};
}

// --- Markers ------------------------------------------------------------------------------------

QString delta_type(int reference) {
    // Marker indices start at 0 and the names at 1: index 0 is "Delta 1". delta_reference() undoes
    // this shift.
    return QStringLiteral("Delta %1").arg(reference + 1);
}

Applies marker_mode_chosen(const IndexedOptions& markers, int m, const QString& type) {
    Applies out{marker(m, {{"type", type}})};
    if (type == QLatin1String("Off")) {
        out << marker(m, {{"enabled", false}});
        // Markers measuring relative to this one lose their reference, so they are disabled too,
        // though their type is kept. Switching off index 1 disables each other marker of type
        // "Delta 2"; negative indices are skipped.
        const QString mine = delta_type(m);
        for (const auto& [other, options] : markers) {
            if (other >= 0 && other != m && options.value("type").toString() == mine)
                out << marker(other, {{"enabled", false}});
        }
    } else if (!markers.value(m).value("enabled").toBool()) {
        out << marker(m, {{"enabled", true}});
    }
    return out;
}

std::pair<double, double> marker_window(const SpecAState& state) {
    const QVariant start = state.get(QStringLiteral("fstart"));
    const QVariant stop = state.get(QStringLiteral("fstop"));
    double lo = 0.0, hi = 0.0;
    // The stored edges are used only as a pair; if either is missing, both are derived from centre
    // and span.
    if (start.isValid() && stop.isValid()) {
        lo = start.toDouble();
        hi = stop.toDouble();
    } else {
        lo = state.center() - state.span() / 2;
        hi = state.center() + state.span() / 2;
    }
    // Ordered because marker_frequency_entered() passes the pair to std::clamp, which requires lo
    // <= hi.
    return {std::min(lo, hi), std::max(lo, hi)};
}

Applies marker_frequency_set(int m, double freq) {
    return {marker(m, {{"freq", values::real(freq)}, {"unit", QStringLiteral("MHz")}}),
            marker(m, {{"reset_peaks", QVariant()}})};
}

std::optional<int> delta_reference(const IndexedOptions& markers, int m) {
    const QString type = markers.value(m).value("type").toString();
    if (!type.contains(QLatin1String("Delta")))
        return std::nullopt;
    // Back to a 0-based index. A marker referring to itself, or to one absent from the map, counts
    // as having no reference.
    const int ref = decode_delta_marker(type) - 1;
    if (ref < 0 || ref == m || !markers.contains(ref))
        return std::nullopt;
    return ref;
}

std::optional<Applies> marker_frequency_entered(const SpecAState* state,
                                                const IndexedOptions& markers, int m,
                                                double entered) {
    double freq = entered;
    if (markers.value(m).value("type").toString().contains(QLatin1String("Delta"))) {
        const std::optional<int> ref = delta_reference(markers, m);
        const std::optional<double> ref_freq =
            ref ? number_of(markers.value(*ref).value("freq")) : std::nullopt;
        if (!ref_freq)
            return std::nullopt;
        // For a delta marker the entry is an offset: -2 MHz from a reference at 100 MHz gives 98
        // MHz. This sum is not limited to the visible window, unlike a normal marker's frequency.
        freq = *ref_freq + entered;
    } else if (state) {
        const auto [lo, hi] = marker_window(*state);
        freq = std::clamp(freq, lo, hi);
    }
    return marker_frequency_set(m, freq);
}

} // namespace edit_rules

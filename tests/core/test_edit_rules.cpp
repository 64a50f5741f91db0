// The edit rules behind the set-up and marker panels (and the remote port): for a written-down
// scene, each operator's entry gives exactly these apply calls, in this order.

#include "core_tests.h"

#include "core/edit_rules.h"
#include "core/gui_config.h"
#include "core/state.h"
#include "core/types/group.h"

#include <QtTest>

#include <functional>

using namespace edit_rules;

namespace {

// An analyzer tuning 100 MHz to 6 GHz with the 50 kHz smallest span; the window 2380-2420 MHz.
SpecAState scene(double center = 2.4e9, double span = 40e6) {
    SpecAState s;
    const double fmin = 100e6, fmax = 6e9, spanmin = 50e3;
    // Half the smallest span must fit on either side of a centre, so centres run from 100.025 MHz
    // to 5.999975 GHz.
    s.set("centermin", fmin + spanmin / 2);
    s.set("centermax", fmax - spanmin / 2);
    s.set("spanmin", spanmin);
    s.set("spanmax", fmax - fmin);
    s.set("fstartmin", fmin);
    // A start needs a whole smallest span above it and a stop needs one below it: starts end at
    // 5.99995 GHz and stops begin at 100.05 MHz.
    s.set("fstartmax", fmax - spanmin);
    s.set("fstopmin", fmin + spanmin);
    s.set("fstopmax", fmax);
    s.set("center", center);
    s.set("span", span);
    // The edges are derived so that all four window values agree, 2.38 and 2.42 GHz by default.
    // Nothing in this helper clamps them, so the arguments have to keep both edges inside the
    // tuning range.
    s.set("fstart", center - span / 2);
    s.set("fstop", center + span / 2);
    s.set("rbw", 100e3);
    s.set("rbw_auto", true);
    // Listed in ascending order. The two ends are what the pull-up and pull-down cases land on: 10
    // Hz becomes 1 kHz and 5 MHz becomes 1 MHz.
    s.set("rbw_values", QVariantList{1e3, 10e3, 100e3, 1e6});
    return s;
}

// Takes the state by value and returns the changed copy, so one scene can serve many cases without
// one case's change reaching another.
SpecAState with(SpecAState s, const QString& key, const QVariant& value) {
    s.set(key, value);
    return s;
}

// Expected windows pass through the same window_applies as the results in or_none, so the window
// cases compare the four numbers; which apply calls carry them is left to that shared function.
Applies window(double c, double s, double start, double stop) {
    return window_applies(Window{c, s, start, stop});
}

// A refused entry (no window) becomes an empty list, which is why such a case simply expects {}.
Applies or_none(const std::optional<Window>& w) {
    return w ? window_applies(*w) : Applies{};
}

// Markers 0..11 off, then the given ones set.
IndexedOptions markers(const QList<std::pair<int, OptionMap>>& set) {
    // Starts from the default marker store and merges into it: a listed key replaces the default,
    // and a marker's other options stay as they were.
    IndexedOptions store = MarkerState().state;
    for (const auto& [m, options] : set)
        for (const auto& [key, value] : options)
            store[m].insert(key, value);
    return store;
}

// Text for the failure message: store number, marker and changes, as in "1/0{enabled=false}". An
// invalid value prints as nothing after the equals sign, and an empty list gives an empty string.
QString describe(const Applies& applies) {
    QStringList out;
    for (const Apply& a : applies) {
        QStringList changes;
        for (const auto& [key, value] : a.changes)
            changes << key + "=" + value.toString();
        out << QStringLiteral("%1/%2{%3}").arg(int(a.store)).arg(a.marker).arg(changes.join(','));
    }
    return out.join(' ');
}

} // namespace

class TestEditRules : public QObject {
    Q_OBJECT

private slots:
    void entries_give_these_applies() {
        // Marker names count from one while the store counts from zero, so "Delta 1" refers to
        // marker 0. Markers 3 and 5 hang on it; marker 9's "Delta 10" begins with the same text
        // and would be caught by a mere prefix match.
        const IndexedOptions normal_0_with_deltas =
            markers({{0, {{"type", QString("Normal")}, {"enabled", true}, {"freq", 2.41e9}}},
                     {3, {{"type", QString("Delta 1")}, {"enabled", true}}},
                     {9, {{"type", QString("Delta 10")}, {"enabled", true}}},
                     {5, {{"type", QString("Delta 1")}, {"enabled", true}}}});
        // The reference marker is on but its frequency is an invalid QVariant, so there is nothing
        // to add the delta marker's distance to.
        const IndexedOptions delta_to_unread =
            markers({{0, {{"type", QString("Normal")}, {"enabled", true}, {"freq", QVariant()}}},
                     {1, {{"type", QString("Delta 1")}, {"enabled", true}}}});
        const SpecAState here = scene();
        // Differs from the default scene in this one flag, so the two RBW entry cases show its
        // effect: with it off, the extra apply that clears it is not expected.
        const SpecAState manual = with(scene(), "rbw_auto", false);
        // Despite its name this takes hertz and does no scaling; the "MHz" in the expected applies
        // is a separate unit option.
        auto mhz = [](double f) { return values::real(f); };

        // Entries are callables, run later in the loop; they capture the scenes above by
        // reference, so those must outlive the table. Expected values follow from the limits. A
        // centre of 5.99 GHz leaves 10 MHz up to 6 GHz, hence a 20 MHz span. A 300 MHz span round
        // 200 MHz would start at 50 MHz, so it is laid from 100 to 400 MHz and its centre moves to
        // 250 MHz. The delta entry of -1 MHz is added to marker 0's 2.41 GHz, giving 2.409 GHz.
        const struct {
            const char* name;
            std::function<Applies()> entry;
            Applies expected;
        } cases[] = {
            // Frequency window: the span stays where it fits, shrinks at an edge, and a growing
            // span that hits an edge is anchored there.
            {"centre moves the window", [&] { return or_none(center_edited(here, 2.45e9)); },
             window(2.45e9, 40e6, 2.43e9, 2.47e9)},
            {"centre near the top shrinks the span",
             [&] { return or_none(center_edited(here, 5.99e9)); },
             window(5.99e9, 20e6, 5.98e9, 6e9)},
            {"centre beyond the range is clamped",
             [&] { return or_none(center_edited(scene(100.5e6, 1e6), 1e6)); },
             window(100.025e6, 50e3, 100e6, 100.05e6)},
            {"centre within half a hertz is no entry",
             [&] { return or_none(center_edited(here, 2.4e9 + 0.4)); },
             {}},
            {"growing span anchored at the lower edge",
             [&] { return or_none(span_edited(scene(200e6, 40e6), 300e6)); },
             window(250e6, 300e6, 100e6, 400e6)},
            {"growing span anchored at the upper edge",
             [&] { return or_none(span_edited(scene(5.9e9, 40e6), 400e6)); },
             window(5.8e9, 400e6, 5.6e9, 6e9)},
            {"span wider than the range is the range",
             [&] { return or_none(span_edited(here, 1e12)); }, window(3.05e9, 5.9e9, 100e6, 6e9)},
            {"start past the stop keeps the smallest span",
             [&] { return or_none(start_edited(here, 2.42e9)); },
             window(2.420025e9, 50e3, 2.42e9, 2.42005e9)},
            {"stop below the start keeps the smallest span",
             [&] { return or_none(stop_edited(here, 100e6)); },
             window(100.025e6, 50e3, 100e6, 100.05e6)},
            // Resolution and video bandwidth.
            {"RBW entry turns automatic RBW off first",
             [&] { return rbw_entered(here, 99999.6); },
             {settings({{"rbw_auto", false}}), settings({{"rbw", 100000.0}})}},
            {"RBW entry with automatic RBW off",
             [&] { return rbw_entered(manual, 30e3); },
             {settings({{"rbw", 30e3}})}},
            {"RBW above the usable list is pulled down",
             [&] { return rbw_values_changed(with(here, "rbw", 5e6)); },
             {settings({{"rbw", 1e6}})}},
            {"RBW below the usable list is pulled up",
             [&] { return rbw_values_changed(with(here, "rbw", 10.0)); },
             {settings({{"rbw", 1e3}})}},
            {"RBW inside the list stays", [&] { return rbw_values_changed(here); }, {}},
            {"no list, no change",
             [&] { return rbw_values_changed(with(here, "rbw_values", QVariantList{})); },
             {}},
            {"automatic RBW reaches state and plot",
             [] { return auto_rbw_set(true); },
             {settings({{"rbw_auto", true}}), plot_options({{"rbw_auto", true}})}},
            // 2 * 1.083 * 3 / pi = 2.07 spectra averaged behind a Gaussian filter at ratio 3.
            {"video ratio",
             [] { return video_ratio_entered(3, 100e3, 100e3, "Gaussian"); },
             {settings({{"vbw_ratio", qlonglong(3)}}), plot_options({{"vbw", 100e3 / 3}}),
              plot_options({{"vbw_ratio_filtered", qlonglong(2)}})}},
            // 2 * 1.128 * 10 / pi = 7.18 behind the synchronous filter.
            {"VBW follows the RBW",
             [] { return rbw_followed(1e6, 10, "Synchronous"); },
             {plot_options({{"vbw", 1e5}, {"vbw_ratio_filtered", qlonglong(7)}})}},
            {"filter chosen: count first, then the filter",
             [] { return video_filter_chosen(1e6, 1e5, "Cheby.-0.5dB rip"); },
             {plot_options({{"vbw_ratio_filtered", qlonglong(6)}}),
              plot_options({{"vbw_filter", QString("Cheby.-0.5dB rip")}})}},
            // Markers.
            {"marker off takes its own delta markers along, not Delta 10",
             [&] { return marker_mode_chosen(normal_0_with_deltas, 0, "Off"); },
             {marker(0, {{"type", QString("Off")}}), marker(0, {{"enabled", false}}),
              marker(3, {{"enabled", false}}), marker(5, {{"enabled", false}})}},
            {"a mode switches an off marker on",
             [&] { return marker_mode_chosen(normal_0_with_deltas, 7, "Normal"); },
             {marker(7, {{"type", QString("Normal")}}), marker(7, {{"enabled", true}})}},
            {"a mode on a marker that is on changes the type only",
             [&] { return marker_mode_chosen(normal_0_with_deltas, 0, "Fixed"); },
             {marker(0, {{"type", QString("Fixed")}})}},
            {"marker entry beyond the window stops at its edge",
             [&] { return *marker_frequency_entered(&here, normal_0_with_deltas, 0, 2.5e9); },
             {marker(0, {{"freq", mhz(2.42e9)}, {"unit", QString("MHz")}}),
              marker(0, {{"reset_peaks", QVariant()}})}},
            {"delta marker entry is the distance to its reference",
             [&] { return *marker_frequency_entered(&here, normal_0_with_deltas, 3, -1e6); },
             {marker(3, {{"freq", mhz(2.409e9)}, {"unit", QString("MHz")}}),
              marker(3, {{"reset_peaks", QVariant()}})}},
            {"delta marker without a reference reading takes no entry",
             [&] {
                 // Marker 99 lies outside the store's 0 to 11 and stands for "no value", which
                 // keeps a refused entry distinct from an accepted one with an empty list. The two
                 // cases above dereference the result directly, so they need the entry to be
                 // accepted.
                 return marker_frequency_entered(&here, delta_to_unread, 1, 1e6)
                     .value_or(Applies{marker(99, {})});
             },
             {marker(99, {})}},
        };
        for (const auto& c : cases) {
            // Kept in a variable so that the comparison and the failure message look at the same
            // result.
            const Applies got = c.entry();
            // List equality covers order as well as content, so the same applies in another order
            // fail. QVERIFY2 returns from the test at the first mismatch, and later cases then do
            // not run.
            QVERIFY2(got == c.expected,
                     qPrintable(QStringLiteral("%1:\n got      %2\n expected %3")
                                    .arg(c.name, describe(got), describe(c.expected))));
        }
    }

    // Calls marker_window directly with the edges stored the wrong way round and expects the lower
    // frequency first.
    void marker_window_is_ordered() {
        SpecAState damaged = scene();
        // Only the edges are overwritten; centre and span still describe 2380 to 2420 MHz, so the
        // state contradicts itself on purpose.
        damaged.set("fstart", 2.42e9);
        damaged.set("fstop", 2.38e9);
        QCOMPARE(marker_window(damaged), std::make_pair(2.38e9, 2.42e9));
    }
};

// Returns what QTest::qExec reports, zero when the tests pass, which main adds to its total.
int run_edit_rules_tests(int argc, char** argv) {
    TestEditRules t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_edit_rules.moc"

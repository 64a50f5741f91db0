/*
 * Feeds small hand-made captures, and larger simulated spectra, through a real controller and
 * checks what a trace makes of them: its held or averaged values, the points its curve receives,
 * its channel power and the pixels on screen. Tests build a fresh bench, go live, set options
 * through the controller and only then capture, because changing some options drops what a trace
 * has gathered. Results are read back from the trace, from its curve and from the controller's
 * stored options. A signal spy on the controller counts the trace_change broadcasts, so a missing
 * or repeated announcement fails as surely as a wrong number.
 */
#include "displays_tests.h"

#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/properties.h"
#include "device/resolution.h"
#include "displays/plot_tools.h"
#include "displays/trace.h"

#include <qcustomplot.h>

#include "simulator.h"

#include <QMap>
#include <QSignalSpy>
#include <QtTest>

using Captures = QList<QVector<double>>;

namespace {

// Equality to within 1e-9 per bin, for means that do not come out exact in binary. Two equal
// infinities also pass: their difference is NaN, and NaN > 1e-9 is false. The row with infinite
// bins in modes_data relies on this. A finite value against an infinite one still fails.
bool fuzzy_equal(const QVector<double>& a, const QVector<double>& b) {
    // Checked first because the loop indexes b by the length of a.
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-9)
            return false;
    return true;
}

// Trace numbers whose trace_change broadcasts listed `key`.
QList<int> traces_told(const QSignalSpy& spy, const QString& key) {
    // Kept in order of emission with repeats, so comparing with QList<int>{0} demands exactly one
    // broadcast, from trace 0 and no other.
    QList<int> out;
    for (const auto& args : spy)
        if (args.at(2).toStringList().contains(key))
            out.append(args.at(0).toInt());
    return out;
}

// Per pixel column of the plot's key axis (0 .. width), the lowest and highest value of the
// points that fall in it.
QMap<int, QPair<double, double>> column_extents(const QCPAxis* axis, const double* keys,
                                                const double* values, int n) {
    QMap<int, QPair<double, double>> out;
    // Columns count from the left edge of the axis rectangle, not of the widget, so the caller
    // adds left back to reach a pixel.
    const int left = axis->axisRect()->left(), width = axis->axisRect()->width();
    for (int i = 0; i < n; ++i) {
        const int c = static_cast<int>(std::floor(axis->coordToPixel(keys[i]) - left));
        // Column `width` itself is kept, which makes width + 1 possible columns. Points outside
        // the view are dropped, so the extra points a curve carries beyond its edges do not
        // disturb the comparison.
        if (c < 0 || c > width)
            continue;
        // The first point of a column sets both extremes, so a column with one point has equal low
        // and high, and a column without points has no entry at all.
        auto it = out.find(c);
        if (it == out.end())
            out.insert(c, {values[i], values[i]});
        else
            *it = {std::min(it->first, values[i]), std::max(it->second, values[i])};
    }
    return out;
}

// A spectrum of the simulator's default scene: a block of `samples` real samples at 2.4 GHz.
QVector<double> scene_spectrum(int samples, double t) {
    // The time t makes successive blocks of the same scene differ. The spectrum has half as many
    // bins as the block has samples: 1 << 20 samples give 524 288 bins.
    NrxSimulator sim{SimulatorOptions()};
    const NrxSimulator::Block b = sim.synthesize("SH", 2.4e9, samples, 1, t);
    // Sample rate, bandwidth and stream id come from the geometry for the same mode that the
    // simulator was asked for, so that the packet and its context describe one capture.
    const CaptureGeometry g = capture_geometry(Q7300XProperties(), "SH", 1);
    DataPacket pkt;
    pkt.stream_id = g.stream_id;
    pkt.samples = b.samples;
    const OptionMap ctx{{"reflevel", b.reflevel},
                        {"rffreq", 2.4e9},
                        {"samplerate", g.sample_rate},
                        {"bandwidth", g.bandwidth}};
    return compute_fft(nullptr, pkt, ctx, false, false, 1, std::nan(""));
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is not a test of
// its own: it supplies the rows for the test of the same name, which runs once per row.
class TraceTests : public QObject {
    Q_OBJECT

private slots:
    void modes_data();
    void modes();
    void frozen_trace_keeps_its_line_and_resumes_holding();
    void off_forgets_data_and_back_on_shows_last_line();
    void new_bin_count_starts_over();
    void averaging_length_follows_options();
    void channel_power_data();
    void channel_power();
    void channel_power_band_move_recomputes_every_live_trace();
    void window_change_clears_live_data_but_not_playback();
    void plotted_envelope_is_the_traces_per_pixel_column_data();
    void plotted_envelope_is_the_traces_per_pixel_column();
    void antialiasing_follows_the_app_option();
};

// Each row feeds captures of two bins and gives the values left after the last one. The two bins
// move differently, so a result taken from the wrong bin or the wrong capture shows up.
void TraceTests::modes_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("average");
    QTest::addColumn<int>("vbw_ratio");
    QTest::addColumn<Captures>("captures");
    QTest::addColumn<QVector<double>>("expected");

    QTest::newRow("max hold") << "Max Hold" << 100.0 << 1 << Captures{{-50, -60}, {-55, -40}}
                              << QVector<double>{-50, -40};
    QTest::newRow("min hold") << "Min Hold" << 100.0 << 1 << Captures{{-50, -60}, {-55, -40}}
                              << QVector<double>{-55, -60};
    // An averaging length of N spans N + 1 captures. Here the first capture has dropped out: (-20
    // - 30 - 40) / 3 = -30 and (-3 - 6 - 9) / 3 = -6.
    QTest::newRow("average of 2 covers the last three")
        << "Average" << 2.0 << 1 << Captures{{-10, 0}, {-20, -3}, {-30, -6}, {-40, -9}}
        << QVector<double>{-30, -6};
    // The video filter ratio averages even in Clear/Write, again over ratio + 1 captures. The 0
    // and -100 of the first two captures must have left the mean: (-10 - 20 - 30 - 40 - 50) / 5 =
    // -30.
    QTest::newRow("clear/write, vbw ratio 4: mean of last five")
        << "Clear/Write" << 100.0 << 4
        << Captures{{0, 0}, {-100, 5}, {-10, 1}, {-20, 2}, {-30, 3}, {-40, 4}, {-50, 5}}
        << QVector<double>{-30, 3};
    // A ratio of 1 means no filtering here: the latest capture stands alone and is not averaged
    // with the one before it.
    QTest::newRow("clear/write, vbw ratio 1: latest")
        << "Clear/Write" << 100.0 << 1 << Captures{{-10, -20}, {-30, -40}}
        << QVector<double>{-30, -40};
    // The two lengths multiply: 1 x 2 = 2, so three captures count and (-3 - 6 - 9) / 3 = -6.
    QTest::newRow("average times vbw ratio")
        << "Average" << 1.0 << 2 << Captures{{0, 0}, {-3, -3}, {-6, -6}, {-9, -9}}
        << QVector<double>{-6, -6};
    // The hold works on the filtered spectra, not on the captures. The second bin's running means
    // are -90, -50 and -36.67, so -36.67 is held, where a hold on the raw values would give -10.
    QTest::newRow("max hold over vbw-averaged spectra")
        << "Max Hold" << 100.0 << 2 << Captures{{-10, -90}, {-90, -10}, {-90, -10}}
        << QVector<double>{-10, -36.666666666666664};
    // A length of 1 spans two captures. In the first bin the -inf has left that span and the mean
    // is (-40 - 60) / 2 = -50; a running sum that simply added and subtracted it would be stuck at
    // NaN. In the second bin a -inf is still inside the span, so the mean is -inf.
    QTest::newRow("infinite bins leave the running mean intact")
        << "Average" << 1.0 << 1 << Captures{{-qInf(), -10}, {-20, -20}, {-40, -qInf()}, {-60, -30}}
        << QVector<double>{-50, -qInf()};
}

void TraceTests::modes() {
    QFETCH(QString, mode);
    QFETCH(double, average);
    QFETCH(int, vbw_ratio);
    QFETCH(Captures, captures);
    QFETCH(QVector<double>, expected);

    PlotBench bench;
    bench.go_live(0);
    // Set before the first capture, since a change of ratio clears the traces.
    bench.controller->apply_plot_options(
        {{QStringLiteral("vbw_ratio_filtered"), values::whole(vbw_ratio)}});
    // Index -1 addresses no single trace; the averaging length given this way reaches trace 0,
    // which is the one tested.
    bench.controller->apply_trace_options(-1, {QStringLiteral("average")}, {values::real(average)});
    bench.controller->apply_trace_options(0, {QStringLiteral("mode")}, {mode});
    for (const auto& c : captures)
        bench.capture(c);

    Trace* t = bench.trace(0);
    QVERIFY2(
        fuzzy_equal(t->data(), expected),
        qPrintable(QStringLiteral("got %1 %2").arg(t->data().value(0)).arg(t->data().value(1))));
    // The curve must hold the same values as the trace. Its keys run from the first to the last
    // frequency inclusive, so two bins sit exactly on 2.4 and 2.5 GHz.
    QVERIFY(fuzzy_equal(curve_values(t), expected));
    QCOMPARE(curve_keys(t), evenly_spaced(2.4e9, 2.5e9, 2));
    QVERIFY(t->on_plot());
}

// A paused trace ignores captures but keeps what it held, and continues from there when released.
void TraceTests::frozen_trace_keeps_its_line_and_resumes_holding() {
    PlotBench bench;
    bench.go_live(0);
    bench.controller->apply_trace_options(0, {QStringLiteral("mode")}, {"Max Hold"});
    bench.capture({-50, -60});
    bench.controller->apply_trace_options(0, {QStringLiteral("pause")}, {true});
    bench.capture({-10, -10});
    QCOMPARE(bench.trace(0)->data(), (QVector<double>{-50, -60}));
    QCOMPARE(curve_values(bench.trace(0)), (QVector<double>{-50, -60}));

    bench.controller->apply_trace_options(0, {QStringLiteral("pause")}, {false});
    bench.capture({-70, -55});
    // max(-50, -70) = -50 and max(-60, -55) = -55. Had the capture taken during the pause been
    // counted, both bins would read -10.
    QCOMPARE(bench.trace(0)->data(), (QVector<double>{-50, -55}));
}

// Off drops the trace's data but leaves the curve's points in place, so the last line can show
// again before a new capture arrives.
void TraceTests::off_forgets_data_and_back_on_shows_last_line() {
    PlotBench bench;
    bench.go_live(0);
    bench.controller->apply_trace_options(2, {QStringLiteral("mode")}, {"Clear/Write"});
    bench.capture({-30, -40});
    Trace* t = bench.trace(2);
    QCOMPARE(t->data(), (QVector<double>{-30, -40}));

    QSignalSpy told(bench.controller.get(), &SpecAController::trace_change);
    bench.controller->apply_trace_options(2, {QStringLiteral("mode")}, {"Off"});
    QVERIFY(t->blank());
    QVERIFY(!t->on_plot());
    QVERIFY(!t->has_data());
    // Exactly one broadcast, from the trace switched off, and the stored hold count goes back to 0
    // with it.
    QCOMPARE(traces_told(told, QStringLiteral("hold")), QList<int>{2});
    QCOMPARE(bench.controller->trace_options().value(2).value("hold").toLongLong(), 0);

    bench.capture({-1, -1});
    QCOMPARE(curve_values(t), (QVector<double>{-30, -40}));

    bench.controller->apply_trace_options(2, {QStringLiteral("mode")}, {"Max Hold"});
    QVERIFY(t->on_plot());
    QCOMPARE(curve_values(t), (QVector<double>{-30, -40}));
    bench.capture({-35, -20});
    // The old line was only shown, not held: a hold that still included it would give max(-30,
    // -35) = -30 in the first bin.
    QCOMPARE(curve_values(t), (QVector<double>{-35, -20}));
}

// Spectra of different lengths cannot be combined bin by bin, so a new bin count restarts a hold
// or an average from that capture alone.
void TraceTests::new_bin_count_starts_over() {
    PlotBench bench;
    bench.go_live(0);
    bench.controller->apply_trace_options(0, {QStringLiteral("mode")}, {"Max Hold"});
    bench.capture({-50, -60});
    bench.capture({-70, -70, -70});
    // The earlier -50 is gone, although a hold would otherwise have kept it.
    QCOMPARE(bench.trace(0)->data(), (QVector<double>{-70, -70, -70}));
    QCOMPARE(curve_keys(bench.trace(0)).size(), 3);

    bench.controller->apply_trace_options(0, {QStringLiteral("mode")}, {"Average"});
    bench.capture({-10, -10});
    bench.capture({-20, -20});
    bench.capture({-5, -5, -5});
    QCOMPARE(bench.trace(0)->data(), (QVector<double>{-5, -5, -5}));
    // The count restarts along with the values; otherwise the next mean would be weighted by
    // captures that are no longer in it.
    QCOMPARE(bench.trace(0)->averaged_count(), 1);
}

// The factor is the averaging length times the video filter ratio. The averaging length applies to
// the trace in Average mode, while the Max Hold trace takes the ratio alone.
void TraceTests::averaging_length_follows_options() {
    PlotBench bench;
    bench.go_live(0);
    Trace* avg = bench.trace(0);
    Trace* hold = bench.trace(1);
    bench.controller->apply_trace_options(0, {QStringLiteral("mode")}, {"Average"});
    bench.controller->apply_trace_options(1, {QStringLiteral("mode")}, {"Max Hold"});
    QCOMPARE(avg->average_factor(), 100.0);
    QCOMPARE(hold->average_factor(), 1.0);

    bench.controller->apply_trace_options(-1, {QStringLiteral("average")}, {values::real(7)});
    QCOMPARE(avg->average_factor(), 7.0);
    QCOMPARE(hold->average_factor(), 1.0);

    bench.capture({-10, -10});
    QVERIFY(avg->has_data());
    bench.controller->apply_plot_options(
        {{QStringLiteral("vbw_ratio_filtered"), values::whole(3)}});
    // 7 x 3 = 21 for the average and 1 x 3 = 3 for the hold. The new ratio also discards the data
    // gathered under the old one.
    QCOMPARE(avg->average_factor(), 21.0);
    QCOMPARE(hold->average_factor(), 3.0);
    QVERIFY(!avg->has_data());
    QCOMPARE(avg->averaged_count(), 0);
}

void TraceTests::channel_power_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("first_bin");
    QTest::addColumn<int>("end_bin");

    // Ten bins at 1..10 MHz. A band within half a point of the ends is measured over the points
    // (a retune makes the band the whole view); one that reaches further has no figure (-1).
    QTest::newRow("inside") << 2.4e6 << 6.6e6 << 1 << 6;
    // Bin i lies at i + 1 MHz. 2.5 MHz is as near to bin 1 as to bin 2, and 7.5 MHz as near to bin
    // 6 as to bin 7; the lower one wins at both edges. The end bin is not part of the sum.
    QTest::newRow("ties take the lower bin") << 2.5e6 << 7.5e6 << 1 << 6;
    QTest::newRow("touches the first bin") << 1e6 << 5e6 << 0 << 4;
    QTest::newRow("touches the last bin") << 3e6 << 10e6 << 2 << 9;
    // Nine bins for ten points: each stands for the step to the next one, and the span from the
    // first point to the last has nine steps.
    QTest::newRow("the whole view, edges half a point out") << 0.5e6 << 10.5e6 << 0 << 9;
    // 0.4 MHz is 0.6 of a step below the first point, just past the half step still accepted.
    QTest::newRow("crosses the bottom") << 0.4e6 << 5e6 << -1 << -1;
    QTest::newRow("crosses the top") << 3e6 << 12e6 << -1 << -1;
    // Edges given high first are put in order and select the same bins as the first row.
    QTest::newRow("reversed pair") << 6.6e6 << 2.4e6 << 1 << 6;
}

void TraceTests::channel_power() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, first_bin);
    QFETCH(int, end_bin);

    PlotBench bench;
    bench.go_live(0);
    bench.controller->apply_plot_options(
        {{QStringLiteral("channel_power"), true},
         {QStringLiteral("channel_power_region"),
          values::group({values::real(low), values::real(high)})}});
    QVERIFY(bench.plot->channel_power_region()->on_plot());

    // Attached after the band is set up, so only broadcasts caused by the captures are counted.
    QSignalSpy told(bench.controller.get(), &SpecAController::trace_change);
    const QVector<double> power{-80, -70, -60, -50, -40, -45, -55, -65, -75, -85};
    bench.capture(power, 1e6, 10e6);
    if (first_bin < 0) {
        // Told once that there is no figure, not again on the next capture.
        QCOMPARE(traces_told(told, QStringLiteral("channel_power")), QList<int>{0});
        // The absence of a figure has two forms: NaN in the trace and an invalid variant in the
        // controller's options.
        QVERIFY(std::isnan(bench.trace(0)->channel_power()));
        QVERIFY(!bench.controller->trace_options().value(0).value("channel_power").isValid());
        told.clear();
        bench.capture(power, 1e6, 10e6);
        QVERIFY(traces_told(told, QStringLiteral("channel_power")).isEmpty());
        return;
    }
    QCOMPARE(traces_told(told, QStringLiteral("channel_power")), QList<int>{0});
    // The band's power: each point reads the resolution filter's noise bandwidth and stands for
    // the 1 MHz between points.
    double sum = 0.0;
    // Powers add in linear units, not in dB. For bins 1 to 5 the sum of 10^(dBm / 10) is about
    // 1.427e-4, which is -38.46 dB before the bandwidth factor.
    for (int i = first_bin; i < end_bin; ++i)
        sum += std::pow(10.0, power[i] / 10.0);
    const double expected =
        10.0 *
        std::log10(sum * 1e6 / resolution::noise_bandwidth(bench.controller->state()->rbw()));
    QVERIFY2(std::abs(bench.trace(0)->channel_power() - expected) < 1e-4,
             qPrintable(QString::number(bench.trace(0)->channel_power())));
    QCOMPARE(bench.controller->trace_options().value(0).value("channel_power").toDouble(),
             bench.trace(0)->channel_power());
}

// Moving the band needs no new capture: every live trace recomputes its figure from the data it
// already has.
void TraceTests::channel_power_band_move_recomputes_every_live_trace() {
    PlotBench bench;
    bench.go_live(0);
    bench.controller->apply_trace_options(3, {QStringLiteral("mode")}, {"Max Hold"});
    bench.controller->apply_plot_options({{QStringLiteral("channel_power"), true}});
    bench.capture({-80, -70, -60, -50, -40, -45, -55, -65, -75, -85}, 1e6, 10e6);

    QSignalSpy told(bench.controller.get(), &SpecAController::trace_change);
    bench.controller->apply_plot_options(
        {{QStringLiteral("channel_power_region"),
          values::group({values::real(2.2e6), values::real(8.2e6)})}});
    QCOMPARE(traces_told(told, QStringLiteral("channel_power")), (QList<int>{0, 3}));
    // The region keeps the edges as given; snapping to bins affects the sum, not the band drawn on
    // the plot.
    QCOMPARE(bench.plot->channel_power_region()->region(), qMakePair(2.2e6, 8.2e6));

    told.clear();
    bench.controller->apply_plot_options({{QStringLiteral("channel_power"), false}});
    QVERIFY(!bench.plot->channel_power_region()->on_plot());
    bench.capture({-80, -70, -60, -50, -40, -45, -55, -65, -75, -85}, 1e6, 10e6);
    // The spy was cleared before the band was switched off, so neither the switch nor the
    // following capture may announce a figure.
    QVERIFY(traces_told(told, QStringLiteral("channel_power")).isEmpty());
}

// Setting the center or span, even to the value it already has, starts a new window for live data.
// Recorded data is left alone.
void TraceTests::window_change_clears_live_data_but_not_playback() {
    for (const QString& source : {QStringLiteral("dut"), QStringLiteral("playback")}) {
        PlotBench bench;
        bench.go_live(0);
        bench.controller->apply_app_options({{QStringLiteral("data_source"), source}});
        bench.controller->apply_trace_options(0, {QStringLiteral("mode")}, {"Max Hold"});
        bench.capture({-50, -60});
        // (An RBW change also moves the video filter ratio, which clears traces on its own.)
        for (const char* key : {"center", "span"}) {
            // Refills the trace, which the previous key emptied when the source is live.
            bench.capture({-50, -60});
            QSignalSpy told(bench.controller.get(), &SpecAController::trace_change);
            bench.controller->apply_settings(
                {{QLatin1String(key), bench.controller->state()->get(QLatin1String(key))}});
            const bool live = source == QLatin1String("dut");
            QCOMPARE(bench.trace(0)->has_data(), !live);
            // Live, one hold broadcast comes for each of the six traces, including those that are
            // off; in playback there is none.
            QCOMPARE(traces_told(told, QStringLiteral("hold")).size(), live ? 6 : 0);
        }
    }
}

void TraceTests::plotted_envelope_is_the_traces_per_pixel_column_data() {
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("mode");
    // About 300 points per column, then zoomed into a tenth, and a curve with fewer points than
    // the plot has columns.
    QTest::newRow("524 288 bins, whole span") << (1 << 20) << 1.0 << "Max Hold";
    QTest::newRow("524 288 bins, a tenth of the span") << (1 << 20) << 0.1 << "Clear/Write";
    QTest::newRow("16 384 bins, whole span") << (1 << 15) << 1.0 << "Min Hold";
    QTest::newRow("512 bins, whole span") << (1 << 10) << 1.0 << "Max Hold";
}

// The curve hands the plot a reduced set of points. This checks that the reduction loses no peak
// or dip: each pixel column must span the same values as the full trace, first in the points and
// then in the pixels.
void TraceTests::plotted_envelope_is_the_traces_per_pixel_column() {
    QFETCH(int, samples);
    QFETCH(double, zoom);
    QFETCH(QString, mode);
    PlotBench bench;
    bench.go_live(0);
    bench.controller->apply_trace_options(0, {QStringLiteral("mode")}, {mode});
    bench.show();
    QCustomPlot* plot = bench.plot->spectral_plot();
    // At zoom 1 the view runs from 2.4 to 2.495 GHz, so the data goes on past the right edge; at
    // zoom 0.1 it runs from 2.445 to 2.4545 GHz and is cut on both sides.
    const double low = 2.45e9 - 5e7 * zoom, high = 2.45e9 + 5e7 * zoom * 0.9;
    bench.plot->center_view(low, high);
    Trace* t = bench.trace(0);
    EnvelopeGraph* g = t->curve();
    // Two captures, so the held trace differs from either; the second keeps the keys.
    for (double time : {0.0, 0.01}) {
        bench.capture(scene_spectrum(samples, time));
        // Replots at once, so that the points read from the graph below belong to this capture and
        // this view.
        plot->replot(QCustomPlot::rpImmediateRefresh);
        const QVector<double>& keys = t->freq_range();
        const QVector<double>& values = t->data();
        const auto expected =
            column_extents(plot->xAxis, keys.constData(), values.constData(), values.size());
        QVector<double> pk, pv;
        for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
            pk.append(it->key);
            pv.append(it->value);
        }
        // Both sets go through the same column mapping and are compared exactly: the reduction has
        // to pick existing values, not interpolate new ones.
        const auto plotted = column_extents(plot->xAxis, pk.constData(), pv.constData(), pk.size());
        QCOMPARE(plotted.size(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(plotted.value(it.key()) == it.value(),
                     qPrintable(QString("column %1: %2..%3 plotted, %4..%5 in the trace")
                                    .arg(it.key())
                                    .arg(plotted.value(it.key()).first)
                                    .arg(plotted.value(it.key()).second)
                                    .arg(it.value().first)
                                    .arg(it.value().second)));
        }
        // At most four points per column and one either side of the view.
        QVERIFY(pk.size() <= 4 * (plot->axisRect()->width() + 1) + 2);
        // The points must reach or pass both edges of the view, or the line would stop short of
        // the frame.
        QVERIFY(pk.first() <= low && pk.last() >= high);

        // On screen: each column's highest and lowest value are lit in the curve's colour, in
        // the column or (its points rounding to the next pixel) the one right of it.
        QVERIFY(g->last_drawn_direct());
        const QImage shown = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // RGB32 pixels read back as opaque, so the pen's colour is made opaque too before
        // comparing.
        const QRgb colour = g->pen().color().rgb() | 0xff000000u;
        const QRect area = plot->axisRect()->rect();
        auto lit = [&](int column, double value) {
            const int row = qRound(plot->yAxis->coordToPixel(value));
            // Also covers the last column of column_extents, which lies one pixel right of the
            // axis rectangle.
            if (row < area.top() || row >= area.bottom() || area.left() + column > area.right())
                return true; // off the scale
            for (int x = area.left() + column; x <= area.left() + column + 1; ++x)
                if (x <= area.right() && shown.pixel(x, row) == colour)
                    return true;
            return false;
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(lit(it.key(), it.value().first) && lit(it.key(), it.value().second),
                     qPrintable(QString("column %1: %2..%3 not all shown")
                                    .arg(it.key())
                                    .arg(it.value().first)
                                    .arg(it.value().second)));
    }
}

// One application option governs the curves of all six traces, whether or not they are switched
// on, and takes effect without a capture.
void TraceTests::antialiasing_follows_the_app_option() {
    PlotBench bench;
    bench.go_live(0);
    QVERIFY(!bench.trace(0)->curve()->antialiased());
    bench.controller->apply_app_options({{QStringLiteral("antialiased_curves"), true}});
    for (int n = 0; n < 6; ++n)
        QVERIFY(bench.trace(n)->curve()->antialiased());
    bench.controller->apply_app_options({{QStringLiteral("antialiased_curves"), false}});
    QVERIFY(!bench.trace(3)->curve()->antialiased());
}

// Returns the number of failed tests, which main adds to those of the other classes to form the
// exit code.
int run_trace_tests(int argc, char** argv) {
    TraceTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_trace.moc"

// Markers on the real capture path: simulated analyzer (default scene) on a free loopback port,
// our device library, the controller, and the Plot with its markers and traces.

#include "markers_tests.h"
#include "support/live_plot_rig.h"

#include "displays/marker.h"
#include "displays/marker_readout.h"
#include "displays/plot_tools.h"
#include "displays/table_widgets.h"
#include "displays/trace.h"

#include <qcustomplot.h>

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

const QStringList TYPE_ENABLED{QStringLiteral("type"), QStringLiteral("enabled")};

// The default scene; the marker table listens as in the window.
struct LiveRig : LivePlotRig<MarkerBench> {
    LiveRig() : table(bench.controller.get()) {}

    const Trace& trace() const { return *bench.plot->traces()[0]; }
    double bin_width() const {
        const QVector<double>& f = trace().freq_range();
        return (f.last() - f.first()) / (f.size() - 1);
    }
    // What the trace shows at a frequency (the nearest bin).
    double trace_at(double freq) const {
        const QVector<double>& f = trace().freq_range();
        const int i = static_cast<int>(std::lower_bound(f.begin(), f.end(), freq) - f.begin());
        int best = std::clamp(i, 0, static_cast<int>(f.size()) - 1);
        if (best > 0 && std::abs(f[best - 1] - freq) <= std::abs(f[best] - freq))
            best -= 1;
        return trace().data()[best];
    }
    double freq(int m) const { return bench.option(m, "freq").toDouble(); }
    double power(int m) const { return bench.option(m, "power").toDouble(); }

    MarkerTable table;
};

} // namespace

class LiveMarkerTests : public QObject {
    Q_OBJECT

private slots:
    void peak_search_finds_each_tone_data();
    void peak_search_finds_each_tone();
    void delta_marker_between_two_tones();
    void continuous_peak_follows_the_tone_when_the_centre_moves();
    void dragged_marker_snaps_above_the_threshold();
};

void LiveMarkerTests::peak_search_finds_each_tone_data() {
    QTest::addColumn<double>("tone");
    QTest::addColumn<double>("level");
    QTest::newRow("915 MHz") << 915e6 << -50.0;
    QTest::newRow("1500 MHz") << 1500e6 << -60.0;
    QTest::newRow("2400 MHz") << 2400e6 << -30.0;
}

void LiveMarkerTests::peak_search_finds_each_tone() {
    QFETCH(double, tone);
    QFETCH(double, level);
    LiveRig rig;
    QVERIFY(rig.attach());
    // Behind the default 30 dB attenuator the receiver's noise in a 488 kHz bin is only about
    // 9 dB below the weak tone: one capture in ten reads it 3 dB off, or puts the next bin of its
    // window lobe first. Without the attenuator the noise drops by 30 dB and a single capture
    // measures every tone, as one would measure a weak signal on a real analyzer.
    rig.bench.controller->apply_device_settings(
        {{"attenuator", QVariant::fromValue<qlonglong>(0)}});
    // The tone off the centre, so the marker has to travel to it.
    QVERIFY(rig.settle_on(tone - 14e6, 20e6));
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    QVERIFY(rig.wait_captures(1));
    rig.bench.set(0, {QStringLiteral("peak")}, {true});
    QVERIFY2(std::abs(rig.freq(0) - tone) <= rig.bin_width(),
             qPrintable(QString::number(rig.freq(0), 'f', 0)));
    QVERIFY(std::abs(rig.power(0) - rig.trace_at(rig.freq(0))) < 1.0);
    QVERIFY2(std::abs(rig.power(0) - level) < 3.0, qPrintable(QString::number(rig.power(0))));

    // On the following captures it keeps reading what the trace shows under it.
    QVERIFY(rig.wait_captures(2));
    QVERIFY(std::abs(rig.power(0) - rig.trace_at(rig.freq(0))) < 1.0);
}

void LiveMarkerTests::delta_marker_between_two_tones() {
    LiveRig rig;
    QVERIFY(rig.attach());
    // Without the attenuator the weak tone stands some 40 dB above the noise instead of 9 dB, so
    // one capture reads it within a fraction of a dB (see peak_search_finds_each_tone).
    rig.bench.controller->apply_device_settings(
        {{"attenuator", QVariant::fromValue<qlonglong>(0)}});
    QVERIFY(rig.settle_on(900e6, 620e6));
    SpecAController* c = rig.bench.controller.get();
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.set(1, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    QVERIFY(rig.wait_captures(1));
    // Between captures: marker 1 on the 915 MHz tone (the highest), marker 2 on the 1500 MHz tone
    // (the highest in a view zoomed onto it), then marker 2 becomes a delta marker to marker 1.
    rig.bench.set(0, {QStringLiteral("peak")}, {true});
    rig.bench.plot->spectral_plot()->xAxis->setRange(1490e6, 1510e6);
    rig.bench.set(1, {QStringLiteral("peak")}, {true});
    rig.bench.set(1, {QStringLiteral("type")}, {QStringLiteral("Delta 1")});
    // A wide sweep may spread a tone over two bins.
    const double bin = 2 * rig.bin_width();
    QVERIFY2(std::abs(rig.freq(0) - 915e6) <= bin, qPrintable(QString::number(rig.freq(0))));
    QVERIFY2(std::abs(rig.freq(1) - 1500e6) <= bin, qPrintable(QString::number(rig.freq(1))));

    const marker_readout::Reading r = marker_readout::reading(c->marker_options(), 1);
    QVERIFY(r.delta && r.freq && r.power);
    QCOMPARE(*r.freq, rig.freq(1) - rig.freq(0));
    QCOMPARE(*r.power, rig.power(1) - rig.power(0));
    QVERIFY(std::abs(*r.power - (rig.trace_at(rig.freq(1)) - rig.trace_at(rig.freq(0)))) < 1e-9);
    QVERIFY2(std::abs(*r.power - -10.0) < 3.5, qPrintable(QString::number(*r.power)));
    QCOMPARE(rig.table.item(2, 1)->text(), QStringLiteral("Delta 1"));
    QCOMPARE(rig.table.item(2, 3)->text(), MarkerTable::frequency_text(c->marker_options(), 1));
    QVERIFY(rig.table.item(2, 3)->text().startsWith(QStringLiteral("58")));
    QVERIFY(rig.table.item(2, 4)->text().endsWith(QStringLiteral(" dB")));
}

void LiveMarkerTests::continuous_peak_follows_the_tone_when_the_centre_moves() {
    LiveRig rig;
    QVERIFY(rig.attach());
    QVERIFY(rig.settle_on(2390e6, 20e6));
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.set(0, {QStringLiteral("cont_peak")}, {true});
    QVERIFY(rig.wait_captures(2));
    QVERIFY(std::abs(rig.freq(0) - 2400e6) <= rig.bin_width());
    const double first_start = rig.trace().freq_range().first();

    QVERIFY(rig.settle_on(2384e6, 20e6));
    QVERIFY(rig.wait_captures(1));
    QVERIFY(rig.trace().freq_range().first() < first_start - 4e6);
    QVERIFY2(std::abs(rig.freq(0) - 2400e6) <= rig.bin_width(),
             qPrintable(QString::number(rig.freq(0), 'f', 0)));
    QVERIFY(std::abs(rig.power(0) - rig.trace_at(rig.freq(0))) < 1.0);
}

void LiveMarkerTests::dragged_marker_snaps_above_the_threshold() {
    LiveRig rig;
    QVERIFY(rig.attach());
    rig.bench.show();
    QVERIFY(rig.settle_on(2390e6, 20e6));
    // Above the noise of this window's wide bins, below the tone.
    rig.bench.controller->apply_marker_options(-1, {"peak_thrshold", "thrshold_val"},
                                               {true, values::real(-55.0)});
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.set(0, {QStringLiteral("freq")}, {values::real(2396e6)});
    QVERIFY(rig.wait_captures(1));

    // Mouse work between captures: the plot is laid out for the present view.
    QCustomPlot* p = rig.bench.plot->spectral_plot();
    p->replot();
    auto at = [p](double freq) {
        return QPointF(p->xAxis->coordToPixel(freq), p->yAxis->coordToPixel(-80));
    };
    QCOMPARE(rig.bench.marker(0)->grab_line()->value(), 2396e6);
    const double bin = rig.bin_width();
    press(p, at(2396e6));
    move_to(p, at(2393e6));
    QCOMPARE(rig.freq(0), 2396e6); // over the noise floor: the drag step is ignored
    move_to(p, at(2400e6 + bin / 2));
    QVERIFY2(std::abs(rig.freq(0) - 2400e6) <= bin, qPrintable(QString::number(rig.freq(0))));
    QVERIFY(rig.trace_at(rig.freq(0)) > -55.0);
    release(p, at(2400e6 + bin / 2));
    QVERIFY(!rig.bench.marker(0)->visited_peaks().size());
}

int run_live_marker_tests(int argc, char** argv) {
    LiveMarkerTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_live_markers.moc"

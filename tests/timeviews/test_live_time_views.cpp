// The whole window against the simulated analyzer: the zero-span view must show the scene's pulsed
// burst with its period, and the I/Q view a tone whose period on the time axis follows from its
// offset from the centre, with and without decimation. Everything is read from the curve data on
// the plots.
//
// With TIMEVIEWS_SHOTS set to a folder, the screen is also saved there as zero-span-<width>.png and
// iq-view-<width>.png with the window filling it (run on a display: xvfb-run with the screen size
// wanted).

#include "support/test_registry.h"

#include "scene_window.h"

#include "core/controller.h"
#include "device/capture_device.h"
#include "device/properties.h"
#include "displays/iq_view.h"
#include "displays/plot_tools.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "simulator.h"
#include "widgets/click_label.h"
#include "widgets/plot_window_widget.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr int WAIT_MS = SceneWindow::WAIT_MS;

// The window connected to a simulator of `scene`, showing block captures of span Hz around
// centre.
struct LiveWindow : SceneWindow {
    bool start(const Scene& scene) { return SceneWindow::start(scene, QSize(1600, 1000)); }

    // Tunes to centre with span and waits for block captures at the decimation the span gives.
    bool tune(double centre, double span, int decimation) {
        controller()->apply_settings({{"center", centre},
                                      {"span", span},
                                      {"fstart", centre - span / 2},
                                      {"fstop", centre + span / 2}});
        auto settled = [&] {
            const SpecAStatePtr s = controller()->state();
            return s->capturemode() == QLatin1String("Capture") &&
                   s->rfe_mode() == QLatin1String("SH") && s->get_decimation() == decimation;
        };
        if (!QTest::qWaitFor(settled, WAIT_MS))
            return false;
        return captures(2);
    }

    // Waits for `count` more captures with a raw block.
    bool captures(int count) { return SceneWindow::captures(count, true); }

    // With TIMEVIEWS_SHOTS set, fills the screen with the window once `ready` holds and saves
    // the screen as <name>-<screen width>.png there.
    void shoot(const QString& name, const std::function<bool()>& ready) {
        const QString dir = qEnvironmentVariable("TIMEVIEWS_SHOTS");
        if (dir.isEmpty())
            return;
        fill_screen();
        if (!QTest::qWaitFor(ready, WAIT_MS) || !captures(3))
            qWarning("window not ready for its picture");
        grab_screen(dir, name);
    }
};

// Median of a non-empty list.
double median(QVector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QVector<double> keys_of(const QCPGraph* g) {
    QVector<double> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        out.append(it->key);
    return out;
}

QVector<double> values_of(const QCPGraph* g) {
    QVector<double> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        out.append(it->value);
    return out;
}

// Frequency (Hz) of a sine sampled at times t: upward passes through +a/2 (a the peak), each
// after a dip below -a/2, timed by linear interpolation, over the time they span.
double sine_frequency(const QVector<double>& t, const QVector<double>& v) {
    double peak = 0.0;
    for (double x : v)
        peak = std::max(peak, std::abs(x));
    const double high = peak / 2;
    bool armed = false;
    QVector<double> passes;
    for (int i = 1; i < v.size(); ++i) {
        if (v[i] < -high)
            armed = true;
        if (armed && v[i - 1] < high && v[i] >= high) {
            passes.append(t[i - 1] + (high - v[i - 1]) / (v[i] - v[i - 1]) * (t[i] - t[i - 1]));
            armed = false;
        }
    }
    if (passes.size() < 3)
        return 0.0;
    return (passes.size() - 1) / (passes.last() - passes.first());
}

} // namespace

class LiveTimeViewTests : public QObject {
    Q_OBJECT

private slots:
    // The burst goes on and off with the scene's period: rising edges of the zero-span curve
    // (powers above the middle between its quietest and loudest point) lie whole periods apart.
    void zero_span_shows_the_burst_period() {
        Scene scene = default_scene();
        scene.spurs = {};
        QVERIFY(!scene.bursts.isEmpty());
        const SceneBurst burst = scene.bursts.first();

        LiveWindow live;
        QVERIFY(live.start(scene));
        // On before tuning, from the measurement panel's box: the plot frame's span label reads
        // the time span from the window change on.
        live.controller()->apply_plot_options({{"time_span", 5.0}});
        auto* zero_span_box = live.window->findChild<QCheckBox*>("zero_span");
        QVERIFY(zero_span_box);
        zero_span_box->click();
        QVERIFY(live.controller()->plot_options().value("zero_span").toBool());
        QVERIFY(live.tune(burst.freq, 20e6, 4));
        // The frame shows the time axis's ends, the axis its seconds.
        auto* start_label = live.plot()->spectral_window()->findChild<QClickLabel*>("start_label");
        auto* stop_label = live.plot()->spectral_window()->findChild<QClickLabel*>("stop_label");
        QVERIFY(start_label && stop_label);
        QCOMPARE(start_label->text(), QStringLiteral("Start: 0 s"));
        QCOMPARE(stop_label->text(), QStringLiteral("Stop: 5 s"));
        auto* ticker =
            dynamic_cast<QCPAxisTickerText*>(live.plot()->spectral_plot()->xAxis->ticker().data());
        QVERIFY(ticker);
        QCOMPARE(ticker->ticks().last(), QStringLiteral("5 s"));
        QVERIFY(live.plot()->spectral_plot()->xAxis->tickLabels());
        QCustomPlot* p = live.plot()->spectral_plot();
        QCOMPARE(p->xAxis->range(), QCPRange(0.0, 5.0));
        auto* span_label = live.plot()->spectral_window()->findChild<QClickLabel*>("span_label");
        QVERIFY(span_label);
        QCOMPARE(span_label->text(), QStringLiteral("Time Span: 5.00 Seconds"));

        // Enough history for about twenty periods.
        Trace* trace = live.plot()->traces().at(0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QVector<double> k = live.plot()->zero_span_history().elapsed();
                return !k.isEmpty() && k.last() >= 4.0;
            },
            WAIT_MS));
        const QVector<double> t = trace->curve()->curve_keys();
        const QVector<double> power = trace->curve()->curve_values();
        QVERIFY(trace->on_plot());
        QVERIFY(t.last() <= 5.0 + 1.0);

        // A capture sees a burst only while it is on: with too few captures per period most
        // bursts are missed and the gaps are multiples of the period (a sanitized build on a
        // loaded machine manages about seven captures a second). Three in four caught suffices.
        const double caught = power.size() / t.last() * burst.period * burst.duty;
        if (caught < 0.75)
            QSKIP(qPrintable(QStringLiteral("captures catch about %1 of the bursts; too few to "
                                            "tell the period from a multiple of it")
                                 .arg(caught, 0, 'f', 2)));
        const auto [lo, hi] = std::minmax_element(power.cbegin(), power.cend());
        QVERIFY2(*hi - *lo > 30, qPrintable(QStringLiteral("%1..%2 dBm").arg(*lo).arg(*hi)));
        const double middle = (*lo + *hi) / 2;
        QVector<double> edges;
        int on = 0;
        for (int i = 0; i < power.size(); ++i) {
            on += power[i] >= middle;
            if (i > 0 && power[i - 1] < middle && power[i] >= middle)
                edges.append((t[i - 1] + t[i]) / 2);
        }
        QVERIFY2(edges.size() >= 5, qPrintable(QString::number(edges.size())));
        QVector<double> gaps;
        for (int i = 1; i < edges.size(); ++i)
            gaps.append(edges[i] - edges[i - 1]);
        // A burst missed between two captures makes a gap of two periods; count whole periods.
        const double rough = median(gaps);
        int periods = 0;
        for (double g : gaps)
            periods += static_cast<int>(std::lround(g / rough));
        const double period = (edges.last() - edges.first()) / periods;
        const QString found = QStringLiteral("period %1 s over %2 edges of %3 points (scene %4 s), "
                                             "on %5 of points (duty %6)")
                                  .arg(period)
                                  .arg(edges.size())
                                  .arg(power.size())
                                  .arg(burst.period)
                                  .arg(double(on) / power.size())
                                  .arg(burst.duty);
        qInfo("%s", qPrintable(found));
        QVERIFY2(std::abs(period - burst.period) <= 0.05 * burst.period, qPrintable(found));

        // Markers on two neighbouring rising edges (the first point on after each), as a click
        // there puts them: the delta marker reads their distance in seconds, within one capture
        // of the burst period.
        int first = -1;
        int second = -1;
        for (int i = 1; i < power.size() && second < 0; ++i) {
            if (power[i - 1] < middle && power[i] >= middle) {
                if (first >= 0 && std::lround((t[i] - t[first]) / rough) == 1)
                    second = i;
                else
                    first = i;
            }
        }
        QVERIFY(first >= 0 && second > first);
        live.controller()->apply_marker_options(0, {"type", "enabled"}, {QString("Normal"), true});
        live.controller()->apply_marker_options(1, {"type", "enabled"}, {QString("Normal"), true});
        live.controller()->apply_marker_options(0, {"freq"}, {t[first]});
        live.controller()->apply_marker_options(1, {"freq", "type"},
                                                {t[second], QString("Delta 1")});
        live.controller()->apply_marker_options(-1, {"selected_marker"}, {qlonglong(1)});
        auto* readout = live.window->findChild<QLabel*>("marker_label");
        QVERIFY(readout);
        const QRegularExpression seconds(QStringLiteral("Marker 2: (-?\\d+\\.\\d+) s "));
        QTRY_VERIFY2(seconds.match(readout->text()).hasMatch(), qPrintable(readout->text()));
        const double shown = seconds.match(readout->text()).captured(1).toDouble();
        // Each marked point lies after its edge by less than the gap before it: on a loaded
        // machine that gap may be longer than the average one.
        const double one_capture = std::max(
            {t.last() / (t.size() - 1), t[first] - t[first - 1], t[second] - t[second - 1]});
        QVERIFY2(std::abs(shown - burst.period) <= one_capture,
                 qPrintable(QStringLiteral("%1 s against %2 s, captures %3 s apart")
                                .arg(shown)
                                .arg(burst.period)
                                .arg(one_capture)));

        live.shoot(QStringLiteral("zero-span"),
                   [&] { return live.plot()->zero_span_history().elapsed().last() >= 4.9; });
    }

    void iq_view_period_follows_the_tone_offset_data() {
        QTest::addColumn<double>("span");
        QTest::addColumn<int>("decimation");
        QTest::newRow("decimation 1") << 30e6 << 1;
        QTest::newRow("decimation 4") << 20e6 << 4;
    }
    // Real blocks (decimation 1) carry the centre at a quarter of their sample rate, I/Q blocks at
    // 0 Hz, moved by the analyzer's LO offset; a tone 1.3 MHz above the centre shows at that
    // frequency on the I/Q view's time axis.
    void iq_view_period_follows_the_tone_offset() {
        QFETCH(double, span);
        QFETCH(int, decimation);
        const double centre = 1.0e9;
        const double offset = 1.3e6;
        Scene scene;
        scene.tones = {{centre + offset, -25.0}};
        scene.iq_dc_offset_dbfs = -300.0;

        LiveWindow live;
        QVERIFY(live.start(scene));
        QVERIFY(live.tune(centre, span, decimation));
        auto* time_domain = live.window->findChild<QPushButton*>("time_domain_button");
        QVERIFY(time_domain);
        QTest::mouseClick(time_domain, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(live.plot()->iq_window()->isVisible(), WAIT_MS);
        QVERIFY(live.captures(2));

        const IqView* view = live.plot()->iq_view();
        const DataPacket& packet = *live.plot()->raw_data();
        QCOMPARE(packet.is_iq(), decimation > 1);
        const QVector<double> t = keys_of(view->i_curve());
        QCOMPARE(t.size(), packet.sample_count());
        const double full_bw = Q7300XProperties().full_bw("SH");
        const double expected =
            decimation > 1 ? std::abs(offset - packet.lo_offset) : full_bw / 2 + offset;
        for (const QCPGraph* curve : {view->i_curve(), view->q_curve()}) {
            if (curve == view->q_curve() && decimation == 1) {
                QVERIFY(curve->data()->isEmpty());
                continue;
            }
            const double found = sine_frequency(t, values_of(curve));
            const QString text = QStringLiteral("%1: %2 Hz, expected %3 Hz (%4 samples)")
                                     .arg(curve->name())
                                     .arg(found, 0, 'f', 0)
                                     .arg(expected, 0, 'f', 0)
                                     .arg(t.size());
            qInfo("%s", qPrintable(text));
            QVERIFY2(std::abs(found - expected) <= 0.01 * expected, qPrintable(text));
        }

        if (decimation > 1) {
            // The block's duration on the view is its length at the decimated rate.
            QVERIFY(std::abs(view->widget()->xAxis->range().upper -
                             packet.sample_count() / (2 * full_bw / decimation)) < 1e-12);
            // Zoomed as an operator would, to a few periods and the tone's few millivolts.
            live.shoot(QStringLiteral("iq-view"), [&] {
                view->widget()->xAxis->setRange(0.0, 10 / expected);
                view->widget()->yAxis->setRange(-0.03, 0.03);
                return true;
            });
        }
    }
};

REGISTER_TEST(LiveTimeViewTests);
#include "test_live_time_views.moc"

// The zero-span trace and the I/Q view of the Plot, fed captures by hand: which bins and time
// stamps make the zero-span points, how its window slides and starts over, and which sample rate
// lays out the I/Q time axis.

#include "support/test_registry.h"

#include "core/controller.h"
#include "core/types/group.h"
#include "device/dsp.h"
#include "device/properties.h"
#include "displays/iq_view.h"
#include "displays/plot_tools.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "displays/zero_span.h"

#include <qcustomplot.h>

#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// A real controller without a device and the real Plot, captures emitted by hand.
struct Bench {
    std::unique_ptr<SpecAController> controller =
        std::make_unique<SpecAController>(nullptr, nullptr);
    std::unique_ptr<QWidget> panel = std::make_unique<QWidget>();
    Plot* plot = new Plot(controller.get(), panel.get());

    Bench() {
        controller->apply_options({{QStringLiteral("iq_plots"), false}});
        controller->apply_settings({{QStringLiteral("center"), values::real(433.92e6)},
                                    {QStringLiteral("span"), values::real(2e7)},
                                    {QStringLiteral("fstart"), values::real(423.92e6)},
                                    {QStringLiteral("fstop"), values::real(443.92e6)}});
        controller->apply_app_options({{QStringLiteral("selected_trace_tab"), values::whole(0)}});
        // As the main panel does ahead of the Plot: every capture centres the view first.
        QObject::connect(controller.get(), &SpecAController::capture_receive, panel.get(),
                         [this](const SpecAStatePtr&, const QVector<double>& freqs) {
                             if (!freqs.isEmpty())
                                 plot->center_view(freqs.first(), freqs.last());
                         });
    }
    ~Bench() { panel.reset(); }

    void capture(const QVector<double>& power, const DataPacket* packet) {
        QVector<double> freqs(power.size());
        for (int i = 0; i < freqs.size(); ++i)
            freqs[i] = 423.92e6 + i * 1e4;
        emit controller->capture_receive(controller->state(), freqs, packet, power, nullptr,
                                         QVariant());
    }
    // A block stamped t seconds whose spectrum peaks at `peak` dBm in its middle bin.
    void capture_at(double t, double peak) {
        DataPacket packet;
        packet.stream_id = VRT_IFDATA_I14Q14;
        packet.samples = {1, 2, 3, 4};
        packet.tsi = static_cast<qint64>(std::floor(t));
        packet.tsf = std::llround((t - std::floor(t)) * 1e12);
        QVector<double> power(101, -120.0);
        power[50] = peak;
        capture(power, &packet);
    }
    Trace* trace0() const { return plot->traces().at(0); }
};

// Equal length and every pair within tolerance.
bool near(const QVector<double>& got, const QVector<double>& want, double tolerance) {
    if (got.size() != want.size())
        return false;
    for (int i = 0; i < got.size(); ++i)
        if (!(std::abs(got[i] - want[i]) <= tolerance))
            return false;
    return true;
}

} // namespace

class TimeViewTests : public QObject {
    Q_OBJECT

private slots:
    void centre_peak_keeps_inside_the_spectrum_data() {
        QTest::addColumn<QVector<double>>("power");
        QTest::addColumn<double>("peak");
        QTest::newRow("one bin") << QVector<double>{-42.0} << -42.0;
        QTest::newRow("three bins") << QVector<double>{-10.0, -20.0, -30.0} << -10.0;
        QTest::newRow("nine bins, peak at the end")
            << QVector<double>{-9, -9, -9, -9, -9, -9, -9, -9, -1} << -1.0;
        QTest::newRow("ten bins") << QVector<double>{-1, -9, -9, -9, -9, -9, -9, -9, -9, -9}
                                  << -1.0;
        // Eleven bins: the window is 0..9, so the last bin is outside it.
        QTest::newRow("eleven bins")
            << QVector<double>{-9, -9, -9, -9, -9, -9, -9, -9, -9, -8, 0} << -8.0;
        QVector<double> wide(1000, -100.0);
        wide[494] = wide[505] = 0.0; // just outside 495..504
        wide[504] = -50.0;
        QTest::newRow("long spectrum: bins 495..504") << wide << -50.0;
    }
    void centre_peak_keeps_inside_the_spectrum() {
        QFETCH(QVector<double>, power);
        QFETCH(double, peak);
        QCOMPARE(ZeroSpanHistory::centre_peak(power), peak);
    }

    void empty_spectrum_adds_no_point() {
        ZeroSpanHistory history;
        QVERIFY(std::isnan(ZeroSpanHistory::centre_peak({})));
        QVERIFY(!history.add({}, DataPacket(), 5.0));
        QVERIFY(history.power().isEmpty());
    }

    void packet_time_joins_seconds_and_picoseconds() {
        QCOMPARE(ZeroSpanHistory::packet_time(5, 250), QStringLiteral("5.000000000250").toDouble());
        QCOMPARE(ZeroSpanHistory::packet_time(1700000000, 500000000000LL), 1700000000.5);
    }

    // Trace 0 shows peak power against seconds since the oldest point; the window loses one
    // point per capture once it is longer than time_span; a stamp from before the newest point
    // starts over.
    void zero_span_trace_slides_over_time_span() {
        Bench bench;
        bench.controller->apply_plot_options(
            {{QStringLiteral("zero_span"), true}, {QStringLiteral("time_span"), 1.0}});
        QCustomPlot* p = bench.plot->spectral_plot();
        QCOMPARE(p->xAxis->range(), QCPRange(0.0, 1.0));

        const double t0 = 1700000000.0;
        for (int i = 0; i < 4; ++i)
            bench.capture_at(t0 + 0.4 * i, -30.0 - i);
        // 1.2 s > 1 s: the first point went.
        QVERIFY(near(bench.trace0()->curve()->curve_keys(), {0.0, 0.4, 0.8}, 1e-6));
        QCOMPARE(bench.trace0()->curve()->curve_values(), (QVector<double>{-31, -32, -33}));
        QCOMPARE(p->xAxis->range(), QCPRange(0.0, 1.0));

        // A longer window after a shorter one: one point per capture, not all at once.
        bench.controller->apply_plot_options({{QStringLiteral("time_span"), 0.3}});
        bench.capture_at(t0 + 1.6, -34.0);
        QCOMPARE(bench.plot->zero_span_history().power(), (QVector<double>{-32, -33, -34}));
        QCOMPARE(p->xAxis->range(), QCPRange(0.0, 0.3));

        // Without a raw packet nothing changes.
        bench.capture(QVector<double>(101, 0.0), nullptr);
        QCOMPARE(bench.plot->zero_span_history().power(), (QVector<double>{-32, -33, -34}));

        bench.capture_at(t0 - 10.0, -40.0);
        QCOMPARE(bench.plot->zero_span_history().power(), QVector<double>{-40});
        QCOMPARE(bench.trace0()->curve()->curve_keys(), QVector<double>{0.0});
    }

    // Switched off and on again, the view starts with the next capture alone, and the x axis
    // goes back to the frequencies in between.
    void zero_span_starts_afresh_when_switched_on_again() {
        Bench bench;
        bench.controller->apply_plot_options(
            {{QStringLiteral("zero_span"), true}, {QStringLiteral("time_span"), 5.0}});
        const double t0 = 1700000000.0;
        for (int i = 0; i < 3; ++i)
            bench.capture_at(t0 + 0.1 * i, -30.0);
        QCOMPARE(bench.trace0()->curve()->curve_keys().size(), 3);

        bench.controller->apply_plot_options({{QStringLiteral("zero_span"), false}});
        bench.capture_at(t0 + 0.3, -30.0);
        QCustomPlot* p = bench.plot->spectral_plot();
        QCOMPARE(p->xAxis->range(), QCPRange(423.92e6, 423.92e6 + 100 * 1e4));
        QCOMPARE(bench.trace0()->curve()->curve_keys().size(), 101);

        bench.controller->apply_plot_options({{QStringLiteral("zero_span"), true}});
        QCOMPARE(p->xAxis->range(), QCPRange(0.0, 5.0));
        bench.capture_at(t0 + 0.4, -20.0);
        QCOMPARE(bench.plot->zero_span_history().power(), QVector<double>{-20});
        QCOMPARE(bench.trace0()->curve()->curve_keys(), QVector<double>{0.0});
        QCOMPARE(bench.trace0()->curve()->curve_values(), QVector<double>{-20});
    }

    void block_sample_rate_data() {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<double>("announced");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("decimation");
        QTest::addColumn<bool>("known_device");
        QTest::addColumn<double>("rate");
        const double full_sh = Q7100XProperties().full_bw("SH");
        const double full_hdr = Q7100XProperties().full_bw("HDR");
        const double full_dd = Q7100XProperties().full_bw("DD");
        QTest::newRow("announced by the block")
            << VRT_IFDATA_I14Q14 << 12.5e6 << "SH" << 4 << true << 12.5e6;
        QTest::newRow("SH, decimation 4")
            << VRT_IFDATA_I14Q14 << 0.0 << "SH" << 4 << true << 2 * full_sh / 4;
        QTest::newRow("SH, decimation 64")
            << VRT_IFDATA_I14Q14 << 0.0 << "SH" << 64 << true << 2 * full_sh / 64;
        QTest::newRow("SH, real block")
            << VRT_IFDATA_I14 << 0.0 << "SH" << 1 << true << 2 * full_sh;
        QTest::newRow("SH, real block, decimation not yet 1")
            << VRT_IFDATA_I14 << 0.0 << "SH" << 4 << true << 2 * full_sh;
        QTest::newRow("HDR") << VRT_IFDATA_I24 << 0.0 << "HDR" << 1 << true << 2 * full_hdr;
        QTest::newRow("DD") << VRT_IFDATA_I14 << 0.0 << "DD" << 1 << true << 2 * full_dd;
        QTest::newRow("not a number announced")
            << VRT_IFDATA_I14Q14 << std::nan("") << "SH" << 4 << true << 2 * full_sh / 4;
        QTest::newRow("nothing known") << VRT_IFDATA_I14 << 0.0 << "SH" << 1 << false << 0.0;
    }
    void block_sample_rate() {
        QFETCH(QString, stream);
        QFETCH(double, announced);
        QFETCH(QString, mode);
        QFETCH(int, decimation);
        QFETCH(bool, known_device);
        QFETCH(double, rate);
        DataPacket packet;
        packet.stream_id = stream;
        packet.sample_rate = announced;
        const DeviceProperties properties = Q7100XProperties();
        QCOMPARE(IqView::block_sample_rate(packet, known_device ? &properties : nullptr, mode,
                                           decimation),
                 rate);
    }

    // Each sample sits 1 / rate after the one before; the first block sets the time axis to its
    // duration and later ones leave it; real blocks leave the Q curve empty.
    // The voltage axis follows the signal: a millivolt block fills it, a growing one widens it at
    // once; set by hand it stays put whatever comes.
    void iq_view_scales_to_the_signal_or_by_hand() {
        Bench bench;
        bench.controller->apply_options({{QStringLiteral("iq_plots"), true}});
        IqView* view = bench.plot->iq_view();
        QCustomPlot* p = view->widget();
        auto block = [&](int counts) {
            DataPacket packet;
            packet.stream_id = VRT_IFDATA_I14Q14;
            packet.samples = {qint16(counts), 0, 0, qint16(-counts)};
            packet.sample_rate = 1e6;
            packet.reflevel = 10.0;
            bench.capture(QVector<double>(101, -100.0), &packet);
            return calibrate_time_domain({}, packet, 10.0)[0].real();
        };
        const double small = block(8); // about a millivolt
        QVERIFY(small > 0.0 && small < 2e-3);
        QVERIFY(std::abs(p->yAxis->range().upper - small * IqView::AUTO_HEADROOM) < 1e-12);
        QCOMPARE(p->yAxis->range().lower, -p->yAxis->range().upper);
        const double large = block(4096);
        QVERIFY(std::abs(p->yAxis->range().upper - large * IqView::AUTO_HEADROOM) < 1e-12);

        bench.controller->apply_plot_options(
            {{QStringLiteral("iq_auto_scale"), false}, {QStringLiteral("iq_scale"), 0.002}});
        QCOMPARE(p->yAxis->range(), QCPRange(-0.002, 0.002));
        block(4096);
        QCOMPARE(p->yAxis->range(), QCPRange(-0.002, 0.002));
        bench.plot->center_iq_plots();
        QCOMPARE(p->yAxis->range(), QCPRange(-0.002, 0.002));
        // Automatic again: the next block sets the axis.
        bench.controller->apply_plot_options({{QStringLiteral("iq_auto_scale"), true}});
        block(8);
        QVERIFY(std::abs(p->yAxis->range().upper - small * IqView::AUTO_HEADROOM) < 1e-12);
    }

    void iq_view_lays_blocks_out_at_their_rate() {
        Bench bench;
        bench.controller->apply_options({{QStringLiteral("iq_plots"), true}});
        IqView* view = bench.plot->iq_view();
        QVERIFY(view->time_range_pending());

        DataPacket packet;
        packet.stream_id = VRT_IFDATA_I14Q14;
        packet.samples = {8192, 0, 0, 8192, -8192, 0, 0, -8192};
        packet.sample_rate = 1e6;
        packet.reflevel = 10.0;
        bench.capture(QVector<double>(101, -100.0), &packet);
        const auto volts = calibrate_time_domain({}, packet, 10.0);
        auto keys = [](QCPGraph* g) {
            QVector<double> out;
            for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
                out.append(it->key);
            return out;
        };
        auto values = [](QCPGraph* g) {
            QVector<double> out;
            for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
                out.append(it->value);
            return out;
        };
        QVERIFY(near(keys(view->i_curve()), {0.0, 1e-6, 2e-6, 3e-6}, 1e-15));
        QCOMPARE(values(view->i_curve()),
                 (QVector<double>{volts[0].real(), 0.0, -volts[0].real(), 0.0}));
        QCOMPARE(values(view->q_curve()),
                 (QVector<double>{0.0, volts[0].real(), 0.0, -volts[0].real()}));
        // A full-scale count at a 10 dBm reference: the 10 dBm sine's peak voltage into 50 ohm.
        QVERIFY(std::abs(volts[0].real() - std::sqrt(2 * 50 * 0.01)) < 1e-9);
        QCOMPARE(view->widget()->xAxis->range().upper, 4e-6);

        DataPacket real;
        real.stream_id = VRT_IFDATA_I14;
        real.samples = {1, 2, 3, 4, 5, 6, 7, 8};
        real.sample_rate = 2e6;
        bench.capture(QVector<double>(101, -100.0), &real);
        QCOMPARE(keys(view->i_curve()).size(), 8);
        QCOMPARE(keys(view->i_curve()).last(), 3.5e-6);
        QVERIFY(view->q_curve()->data()->isEmpty());
        QCOMPARE(view->widget()->xAxis->range().upper, 4e-6);

        // With the view off the curves keep the last block.
        bench.controller->apply_options({{QStringLiteral("iq_plots"), false}});
        bench.capture(QVector<double>(101, -100.0), &packet);
        QCOMPARE(keys(view->i_curve()).size(), 8);
    }
};

REGISTER_TEST(TimeViewTests);
#include "test_time_views.moc"

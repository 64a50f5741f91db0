// The device library against the simulated analyzer and against misbehaving peers.

#include "device/capture_device.h"
#include "device/discovery.h"
#include "device/dsp.h"
#include "device/nrx.h"
#include "device/nrx_link.h"
#include "device/properties.h"
#include "device/sweep_device.h"
#include "device/vrt.h"
#include "simulator.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A scripted control peer: accepts one connection and runs `script` on every chunk it reads.
class FakePeer : public QObject {
public:
    // Runs on the bytes of one read, with the socket to answer on. Left unset, the bytes are read
    // and dropped, which is how a test gets a peer that accepts the connection and stays silent.
    std::function<void(QTcpSocket*, const QByteArray&)> on_data;
    QTcpServer server;
    // The connection accepted last. The pointer turns null once Qt deletes the socket, so a timer
    // that writes to the peer can test it first.
    QPointer<QTcpSocket> socket;
    FakePeer() {
        // Port 0 lets the system pick a free port, so parallel runs do not collide. address() and
        // the tests read the real one back from the server.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this] {
                // TCP keeps no line boundaries: one read may bring several requests at once.
                // Scripts therefore loop over tags_of() instead of assuming one request per call.
                const QByteArray bytes = socket->readAll();
                if (on_data)
                    on_data(socket, bytes);
            });
        });
    }
    QString address() const { return QString("127.0.0.1:%1").arg(server.serverPort()); }
};

// Tag of each request line in bytes.
QList<QByteArray> tags_of(const QByteArray& bytes) {
    // A request travels as tag, space, command, newline, so "7 *IDN?\n8 *RST\n" gives "7" and "8".
    // The empty piece that split leaves behind the last newline is skipped.
    QList<QByteArray> out;
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty())
            out << line.left(line.indexOf(' '));
    return out;
}

// Highest point within `width` of `freq`, in a spectrum whose first and last points lie exactly on
// f0 and f1. The limits must belong to this very vector: after trimming, pass the trimmed ones. A
// window wholly outside the span reads no point and gives -1e9, which would satisfy a check for a
// low level.
double peak_near(const QVector<double>& p, double f0, double f1, double freq, double width) {
    // Both ends are points, so n points have n - 1 gaps: 501 points from 1 GHz to 1.05 GHz lie 100
    // kHz apart.
    const double df = (f1 - f0) / (p.size() - 1);
    const int a = std::max(0, int((freq - width - f0) / df));
    const int b = std::min(int(p.size()) - 1, int((freq + width - f0) / df));
    double best = -1e9;
    for (int i = a; i <= b; ++i)
        best = std::max(best, p[i]);
    return best;
}

// Median of the points within `width` of `freq`, leaving out those within `gap` of it: the noise
// floor there, robust against a tone or a lone noise peak in the window.
double floor_near(const QVector<double>& p, double f0, double f1, double freq, double width,
                  double gap) {
    // The window must hold at least one point further than `gap` from `freq`, since the median is
    // read from the collected points without a check for none. A gap of 0 leaves out just a point
    // that falls exactly on `freq`.
    const double df = (f1 - f0) / (p.size() - 1);
    std::vector<double> v;
    for (int i = std::max(0, int((freq - width - f0) / df));
         i <= std::min(int(p.size()) - 1, int((freq + width - f0) / df)); ++i)
        if (std::abs(f0 + i * df - freq) > gap)
            v.push_back(p[i]);
    // A full sort is not needed: nth_element puts the middle value in its place. With an even
    // number of points that is the upper of the two middle ones.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// How far one sweep's reading of a tone may stray from its level with the floor's median at
// `floor` (dBm). A bin's noise power is exponentially distributed, its mean 1.6 dB above the
// median; the part of its voltage in phase with the tone moves the reading. 4.5 standard
// deviations of that part, reached about once in 150 000 readings, bound the swing; where the
// tone stands far enough above the floor for that to be under 1 dB, 1 dB is the bound.
double level_tolerance(double level, double floor) {
    // For a tone at -50 dBm over a floor of -71 dBm the noise-to-tone power ratio is 10^(-1.94),
    // about 0.0115. That gives a sway of 4.5 * sqrt(0.0057), about 0.34 of the tone's voltage, and
    // a tolerance of about 3.6 dB. From roughly 31 dB between tone and floor upwards the 1 dB
    // minimum applies.
    const double noise_to_tone = std::pow(10.0, (floor + 1.6 - level) / 10.0);
    const double sway = 4.5 * std::sqrt(noise_to_tone / 2.0);
    // The downward swing is used because the same change of voltage is more decibels down than up.
    // Once the sway reaches the tone's whole voltage, at less than about 12 dB above the floor,
    // the logarithm has no value and the reading is accepted whatever it is.
    return sway < 1.0 ? std::max(1.0, -20.0 * std::log10(1.0 - sway))
                      : std::numeric_limits<double>::infinity();
}

} // namespace

using ContextFields = std::vector<std::pair<quint32, double>>;
// Qt Test keeps column values in its meta-type system, so the type has to be declared before it
// can be a column or be fetched. The alias above is needed because the commas of the full type
// would split the macro's argument.
Q_DECLARE_METATYPE(ContextFields)

class TestDevice : public QObject {
    Q_OBJECT

    std::unique_ptr<NrxSimulator> sim;
    // The client of `sim`. Tests that need another time-out or a scripted peer build their own
    // link instead of using connect_device().
    std::unique_ptr<NRX> dev;

    // Connects a new NRX to the simulator and switches flattening on. A failed check inside
    // returns from this helper, not from the test that called it, which goes on with its next
    // line. Calling it again replaces the earlier NRX, and anything still holding the old pointer
    // must be gone by then.
    void connect_device() {
        dev = std::make_unique<NRX>();
        bool ok = false, done = false;
        QString error;
        // Both callbacks set `done`, so a refused connection ends the wait at once and its reason
        // is printed, instead of showing up as a bare time-out.
        dev->connect(
            sim->address(), [&] { ok = done = true; },
            [&](const QString& e) { error = e, done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QVERIFY2(ok, qPrintable(error));
        // The flattening data arrives through a callback after the link is up. Waiting for it here
        // means a test's first capture already runs with flattening in place.
        bool loaded = false;
        dev->configure_flattening([&] { loaded = true; });
        QTRY_VERIFY(loaded);
        QVERIFY(dev->has_flattening());
        dev->flattening_enabled(true);
    }

private slots:
    // Qt Test runs this before every test function and every data row. Each starts with a new
    // simulator, so scene changes, settings and restarts do not carry over to the next one.
    void init() {
        sim = std::make_unique<NrxSimulator>(SimulatorOptions());
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
    }
    // The client goes first, while its peer still exists, so tearing down does not look like a
    // lost link. Resetting a pointer that a test has already emptied does nothing.
    void cleanup() {
        dev.reset();
        sim.reset();
    }

    void identifies_the_analyzer() {
        connect_device();
        QCOMPARE(dev->model(), QString("Q7300X"));
        QCOMPARE(dev->serial(), QString("SIM00001"));
        QVERIFY(dev->device_id().startsWith("Solvane,Q7300X,SIM00001,"));
        QVERIFY(dev->properties()->GPS_AVAILABLE);
    }

    // Qt Test runs the function with the _data suffix first and then the test of the same name
    // once for each row. The rows pair attenuation, which moves the noise floor, with point
    // spacing.
    void sweep_reads_tones_at_their_levels_data() {
        QTest::addColumn<int>("attenuator");
        QTest::addColumn<double>("rbw");
        QTest::newRow("30 dB, factory RBW") << 30 << 488281.0;
        QTest::newRow("0 dB, factory RBW") << 0 << 488281.0;
        QTest::newRow("10 dB, 500 000 points") << 10 << 16000.0;
    }
    void sweep_reads_tones_at_their_levels() {
        QFETCH(int, attenuator);
        QFETCH(double, rbw);
        connect_device();
        double f0 = 0, f1 = 0;
        QVector<double> power;
        SweepDevice sweep(dev.get(), [&](double a, double b, const QVector<double>& p) {
            f0 = a, f1 = b, power = p;
        });
        OptionMap gps;
        sweep.set_geolocation_callback([&](const OptionMap& g) { gps = g; });
        sweep.capture_power_spectrum(9000, 8e9, rbw, {{"attenuator", qlonglong(attenuator)}});
        // A second request while the first is running has to throw and leave the first alone. It
        // is made before this test has waited for anything, and the checks below then read the
        // first sweep's result.
        QVERIFY_THROWS_EXCEPTION(SweepDeviceError,
                                 sweep.capture_power_spectrum(9000, 8e9, rbw, {}));
        QTRY_VERIFY_WITH_TIMEOUT(!power.isEmpty(), 20000);
        QCOMPARE(f0, 9000.0);
        QCOMPARE(f1, 8e9);
        // The span is divided by the RBW, rounded, and one point is added for the far end. 488 281
        // Hz gives 16 384 steps and 16 385 points; 16 kHz gives 499 999 steps and 500 000 points.
        QCOMPARE(power.size(), int(std::lround((8e9 - 9000) / rbw)) + 1);
        // At 30 dB attenuation the floor next to the 915 MHz tone lies only about 21 dB below
        // it, so noise alone moves that reading by half a decibel typically and past 1 dB in a
        // few sweeps in a hundred; the stronger tones hold 1 dB at every attenuation.
        const struct {
            double freq, level;
        } tones[] = {{2.4e9, -30.0}, {915e6, -50.0}, {20e6, -40.0}};
        for (const auto& t : tones) {
            // Points lie about one RBW apart, so a tone can fall between two of them. Two RBWs to
            // each side are enough to catch it.
            const double got = peak_near(power, f0, f1, t.freq, 2 * rbw);
            // The 3 MHz gap keeps the tone's own skirts out of the floor estimate. At the factory
            // RBW the window still holds about 50 points, enough for a steady median.
            const double floor_db = floor_near(power, f0, f1, t.freq, 15e6, 3e6);
            const double tolerance = level_tolerance(t.level, floor_db);
            QVERIFY2(std::abs(got - t.level) <= tolerance,
                     qPrintable(QString("%1 MHz reads %2 dBm for %3 (floor %4, tolerance %5 dB)")
                                    .arg(t.freq / 1e6)
                                    .arg(got)
                                    .arg(t.level)
                                    .arg(floor_db)
                                    .arg(tolerance)));
        }
        // Away from every signal the floor lies well below the tones. Its median, not its
        // highest point: the floor here averages about -68 dBm at 30 dB attenuation, and the
        // highest of ~20 points of noise passes -60 dBm in about one sweep in a hundred.
        QVERIFY(floor_near(power, f0, f1, 3.3e9, 5e6, 0.0) < -60);
        QVERIFY(gps.contains("latitude"));
    }

    void block_capture_reads_tone_at_its_level_data() {
        QTest::addColumn<int>("attenuator");
        QTest::addColumn<int>("decimation");
        QTest::newRow("0 dB, full band") << 0 << 1;
        QTest::newRow("30 dB, full band") << 30 << 1;
        QTest::newRow("20 dB, decimated I/Q") << 20 << 4;
    }
    void block_capture_reads_tone_at_its_level() {
        QFETCH(int, attenuator);
        QFETCH(int, decimation);
        connect_device();
        double f0 = 0, f1 = 0;
        CaptureData got;
        CaptureDevice cap(
            dev.get(), [&](double a, double b, const CaptureData& d) { f0 = a, f1 = b, got = d; });
        // Tuned 5 MHz above the 1.5 GHz tone, so the tone lies off the centre and a spectrum with
        // a wrong or mirrored axis would not show it where it is looked for.
        cap.capture_time_domain(
            "SH", 1.505e9, 10000,
            {{"attenuator", qlonglong(attenuator)}, {"decimation", qlonglong(decimation)}});
        QVERIFY_THROWS_EXCEPTION(CaptureDeviceError, cap.capture_time_domain("SH", 1.5e9, 1e4));
        QTRY_VERIFY_WITH_TIMEOUT(got.present, 10000);
        // The stream type follows the decimation: 1 brings real samples, the decimated row I/Q
        // pairs. compute_fft is handed the same decimation below, and the two have to agree.
        QCOMPARE(got.data_pkt.stream_id, decimation == 1 ? VRT_IFDATA_I14 : VRT_IFDATA_I14Q14);
        QVERIFY(got.context_pkt.contains("reflevel"));
        QVERIFY(got.context_pkt.contains("latitude"));
        const double ref = got.context_pkt.value("reflevel").toDouble();
        const QVector<double> p =
            compute_fft(dev.get(), got.data_pkt, got.context_pkt, false, false, decimation, ref);
        // Trimming drops the unusable edge bins and moves the two limits with them. From here on
        // the trimmed spectrum goes with t.fstart and t.fstop; with the old f0 and f1 each index
        // would stand for a wrong frequency.
        const TrimResult t = trim_to_usable_fstart_fstop(p, cap.usable_bins, f0, f1);
        QVERIFY(t.fstart < 1.5e9 && t.fstop > 1.5e9);
        QVERIFY(std::abs(peak_near(t.power, t.fstart, t.fstop, 1.5e9, 3e4) - (-60)) <= 1.0);
    }

    void lo_offset_keeps_the_leakage_off_the_centre_data() {
        QTest::addColumn<int>("decimation");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("freq");
        QTest::addColumn<double>("offset");
        // 50 MHz I/Q over 8192 samples: 16 bins are 97 656.25 Hz, up to the 10 Hz grid.
        QTest::newRow("I/Q, upwards") << 4 << "SH" << 2.4e9 << 97660.0;
        // Going up from 7.99999 GHz would put the oscillator at 8.00008766 GHz. The row expects
        // the same distance with the opposite sign, not a shorter one.
        QTest::newRow("I/Q at the top: downwards") << 4 << "SH" << 7.99999e9 << -97660.0;
        QTest::newRow("real full band: none") << 1 << "SH" << 2.4e9 << 0.0;
        QTest::newRow("real HDR: none") << 1 << "HDR" << 2.4e9 << 0.0;
    }
    void lo_offset_keeps_the_leakage_off_the_centre() {
        QFETCH(int, decimation);
        QFETCH(QString, mode);
        QFETCH(double, freq);
        QFETCH(double, offset);
        const DeviceProperties p = Q7300XProperties();
        const CaptureGeometry g = capture_geometry(p, mode, decimation);
        // Pure arithmetic on the property tables, so no connection is made. The offset depends on
        // the capture geometry, the block length, the tuning grid and the highest frequency the
        // mode can tune to.
        QCOMPARE(lo_offset_for(g, 8192, freq, p.TUNING_RESOLUTION, p.max_tunable(mode)), offset);
    }

    // A tone at the nominal centre of an offset-tuned I/Q block stays at the centre bin at its
    // level with the DC removal on, while the analyzer's DC offset is gone.
    void offset_tuned_block_reads_the_centre_tone() {
        connect_device();
        // The simulator lives in this process and its scene is changed in place, after connecting
        // but before the capture that has to see it.
        sim->scene().tones = {{2.4e9, -40.0}};
        sim->scene().spurs.clear();
        double f0 = 0, f1 = 0;
        CaptureData got;
        CaptureDevice cap(
            dev.get(), [&](double a, double b, const CaptureData& d) { f0 = a, f1 = b, got = d; });
        cap.capture_time_domain("SH", 2.4e9, 10000,
                                {{"attenuator", qlonglong(20)}, {"decimation", qlonglong(4)}});
        QTRY_VERIFY_WITH_TIMEOUT(got.present, 10000);
        // Makes sure the block really was tuned off the centre. With an offset of zero the tone
        // and the DC leakage would share a bin and the checks below would mean something else.
        QVERIFY(got.data_pkt.lo_offset > 0);
        const QVector<double> p = compute_fft(dev.get(), got.data_pkt, got.context_pkt, true, true,
                                              4, got.context_pkt.value("reflevel").toDouble());
        // The spectrum is centred on the requested frequency again: the tone sits on the middle
        // bin.
        const int middle = p.size() / 2;
        QCOMPARE(f0 + middle * (f1 - f0) / (p.size() - 1), 2.4e9);
        QVERIFY2(std::abs(p[middle] - (-40.0)) <= 0.5, qPrintable(QString::number(p[middle])));
        // Where the analyzer's own DC offset would appear: the requested centre plus the
        // oscillator's shift. It has to be 40 dB or more below the tone there.
        const double lo = 2.4e9 + got.data_pkt.lo_offset;
        QVERIFY(peak_near(p, f0, f1, lo, 2e3) < -80);
    }

    // With debug logging on (-v), a capture and a sweep leave a trail a user can send: the
    // requests, the replies with their round-trip times, and how long each result took.
    void debug_log_tells_requests_replies_and_timings() {
        // Static because a message handler is a plain function pointer, so the lambda cannot
        // capture a local. A static list outlives the test, hence the clearing.
        static QStringList lines;
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("nrx.*.debug=true"));
        // While this handler is installed, log output goes into `lines` and not to the usual
        // place. The old handler is kept so that it can be put back before the results are
        // checked.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& m) {
                // The category goes in front because the patterns below match it too: they check
                // which part of the library wrote a line, not just its text.
                lines << QString::fromLatin1(ctx.category) + ": " + m;
            });
        connect_device();
        bool captured = false, swept = false;
        CaptureDevice cap(dev.get(), [&](double, double, const CaptureData&) { captured = true; });
        cap.capture_time_domain("SH", 2.4e9, 1e5, {{"attenuator", qlonglong(10)}});
        QTRY_VERIFY_WITH_TIMEOUT(captured, 10000);
        SweepDevice sweep(dev.get(), [&](double, double, const QVector<double>&) { swept = true; });
        sweep.capture_power_spectrum(2.3e9, 2.5e9, 1e6, {});
        QTRY_VERIFY_WITH_TIMEOUT(swept, 10000);
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        // The lines are joined for a single search, but a dot in a QRegularExpression does not
        // match a newline by default. A pattern such as "reply ... after" therefore still has to
        // be met within one log line.
        const QString log = lines.join('\n');
        const QRegularExpression expected[] = {
            QRegularExpression("nrx.device: connecting to 127.0.0.1:"),
            QRegularExpression("nrx.link: request \\d+ \\*IDN\\?"),
            QRegularExpression("nrx.link: reply \\d+ OK Solvane,Q7300X.* after \\d+ ms"),
            QRegularExpression("nrx.device: connected to 127.0.0.1:\\d+ \\( Solvane"),
            QRegularExpression("nrx.link: request \\d+ INPut:ATTenuator 10"),
            QRegularExpression("nrx.capture: block request \"SH\" freq 2.4e\\+09"),
            QRegularExpression("nrx.link: block \\d+ complete: \\d+ samples after \\d+ ms"),
            QRegularExpression("nrx.capture: block result .* bins in \\d+ ms"),
            QRegularExpression("nrx.sweep: sweep 2.3e\\+09 to 2.5e\\+09 Hz at RBW 1e\\+06 Hz in "
                               "\\d+ steps"),
            QRegularExpression("nrx.sweep: sweep done: \\d+ points in \\d+ ms"),
        };
        for (const QRegularExpression& re : expected)
            QVERIFY2(re.match(log).hasMatch(), qPrintable(re.pattern() + "\n" + log.left(3000)));
    }

    void spur_moves_with_tuning_while_signal_stays() {
        connect_device();
        // Captures one block at the given tuning and returns its spectrum with the limits. The
        // CaptureDevice and the variables its callback writes are locals, so the result has to be
        // awaited before returning.
        auto capture = [&](double tune) {
            QVector<double> out;
            double f0 = 0, f1 = 0;
            CaptureDevice cap(dev.get(), [&](double a, double b, const CaptureData& d) {
                out = compute_fft(dev.get(), d.data_pkt, d.context_pkt, false, false, 1,
                                  d.context_pkt.value("reflevel").toDouble());
                f0 = a, f1 = b;
            });
            cap.capture_time_domain("SH", tune, 30000, {{"attenuator", qlonglong(0)}});
            // On failure QTRY_VERIFY executes a plain return, which would not compile in a lambda
            // that returns a tuple. The inner lambda returns nothing, so the macro fits there.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(!out.isEmpty(), 10000); }();
            return std::make_tuple(out, f0, f1);
        };
        auto [a, a0, a1] = capture(1.5e9);
        auto [b, b0, b1] = capture(1.5015e9);
        // The spur sits 12.5 MHz above each tuning; the tone stays at 1.5 GHz in both.
        QVERIFY(peak_near(a, a0, a1, 1.5125e9, 1e5) > -80);
        // At the second tuning the spur has moved along to 1.514 GHz. That is 1.5 MHz outside this
        // 100 kHz window, so its old place must be empty.
        QVERIFY(peak_near(b, b0, b1, 1.5125e9, 1e5) < -85);
        QVERIFY(std::abs(peak_near(a, a0, a1, 1.5e9, 1e5) - peak_near(b, b0, b1, 1.5e9, 1e5)) <
                1.0);
    }

    void saturation_flags_overrange() {
        // A 0 dBm tone, 30 dB above the strongest the sweep test looks for, captured without
        // attenuation to drive the converter past full scale.
        sim->scene().tones.append({2.45e9, 0.0});
        connect_device();
        CaptureData got;
        CaptureDevice cap(dev.get(), [&](double, double, const CaptureData& d) { got = d; });
        cap.capture_time_domain("SH", 2.45e9, 1e5, {{"attenuator", qlonglong(0)}});
        QTRY_VERIFY_WITH_TIMEOUT(got.present, 10000);
        QVERIFY(got.context_pkt.value("overrange").toBool());
    }

    void refused_settings_never_reach_the_analyzer_data() {
        // Each row names a setter that gets a value it has to refuse. Three of them carry a second
        // command behind a newline or a semicolon; the attenuator row is just a value between the
        // allowed steps.
        QTest::addColumn<QString>("which");
        QTest::newRow("gain with a command") << "gain";
        QTest::newRow("attenuator off the steps") << "attenuator";
        QTest::newRow("clock name") << "pll";
        QTest::newRow("raw line with a newline") << "scpi";
    }
    void refused_settings_never_reach_the_analyzer() {
        QFETCH(QString, which);
        connect_device();
        // A known starting point that differs from the values tried below: neither 15, 20 nor 0
        // can be mistaken for it afterwards.
        dev->attenuator(qlonglong(10));
        if (which == "gain")
            dev->psfm_gain("high\n1 *RST");
        else if (which == "attenuator")
            dev->attenuator(qlonglong(15));
        else if (which == "pll")
            dev->pll_reference("INT;INP:ATT 0");
        else
            dev->scpiset("INP:ATT 20\n9 INP:ATT 0");
        // The query serves as a barrier. Requests travel in order on one connection, so once it is
        // answered any line sent before it has reached the simulator, and its settings can be
        // read.
        bool answered = false;
        dev->query("*IDN?", [&](bool, const QString&) { answered = true; });
        QTRY_VERIFY(answered);
        // For the raw line this also shows that it was refused as a whole: had just the part
        // before the newline gone out, the attenuator would read 20.
        QCOMPARE(sim->settings().attenuator, 10);
        QCOMPARE(sim->settings().psfm_gain, QString("HIGH"));
        QCOMPARE(sim->settings().pll_reference, QString("INT"));
    }

    void cleanup_steps_complete_in_order() {
        connect_device();
        QStringList order;
        dev->abort([&] { order << "abort"; });
        dev->sweep_clear([&] { order << "clear"; });
        dev->flush([&] { order << "flush"; });
        // The callbacks fill the list as the steps complete, so the comparison covers two things
        // at once: that all three report back and that they do so in the order of the calls.
        QTRY_COMPARE(order, (QStringList{"abort", "clear", "flush"}));
    }

    void level_trigger_waits_until_band_exceeds_level() {
        connect_device();
        CaptureData got;
        double f0 = 0;
        CaptureDevice cap(dev.get(),
                          [&](double a, double, const CaptureData& d) { got = d, f0 = a; });
        // The default scene has a tone of -30 dBm at 2.4 GHz, inside the trigger's band. A level
        // of -20 dBm lies above it, so the trigger must not fire; the -40 dBm set later lies below
        // it, so it must.
        OptionMap trig{
            {"type", "LEVEL"}, {"fstart", 2.39e9}, {"fstop", 2.41e9}, {"amplitude", -20.0}};
        cap.capture_time_domain("SH", 2.4e9, 1e5, {{"trigger", QVariant::fromValue(trig)}});
        // Two heartbeats later the armed capture is still alive and has delivered nothing.
        const qint64 waits = sim->waits_sent();
        QTRY_VERIFY_WITH_TIMEOUT(sim->waits_sent() >= waits + 2, 10000);
        QVERIFY(!got.present);
        QVERIFY(cap.is_running());
        trig.insert("amplitude", -40.0);
        cap.configure_device({{"trigger", QVariant::fromValue(trig)}});
        // The armed capture is cancelled (absent result), and the next one fires at once.
        QTRY_VERIFY(!cap.is_running());
        // The cancelled capture reports through the same callback, with NaN limits and an absent
        // block. A callback therefore has to look at `present` before it uses the data.
        QVERIFY(std::isnan(f0));
        cap.capture_time_domain("SH", 2.4e9, 1e5, {});
        QTRY_VERIFY_WITH_TIMEOUT(got.present, 5000);
    }

    void several_connects_in_a_row_and_restart() {
        for (int i = 0; i < 3; ++i) {
            connect_device();
            dev->disconnect();
        }
        connect_device();
        // The spy has to be in place before the restart is asked for, since it records just the
        // signals emitted after it was created.
        QSignalSpy lost(dev.get(), &NRX::connection_lost);
        bool ok = false, done = false;
        restart_nrx(dev->http_address(), [&](bool r, const QString&) { ok = r, done = true; });
        QTRY_VERIFY(done);
        QVERIFY(ok);
        // The restart must show up on the open link as exactly one loss, and not once for each
        // connection the link holds.
        QTRY_COMPARE(lost.count(), 1);
        connect_device(); // it comes back
    }

    void discovery_lists_the_simulator() {
        QList<OptionMap> found;
        bool done = false;
        discover_nrx([&](const QList<OptionMap>& d) { found = d, done = true; }, 300,
                     QStringList{QString("127.0.0.1:%1").arg(sim->discovery_port()),
                                 QString("127.0.0.1:%1").arg(sim->discovery_port())});
        QTRY_VERIFY(done);
        QCOMPARE(found.size(), 1); // asked twice, listed once
        QCOMPARE(found[0].value("MODEL").toString(), QString("Q7300X"));
        QCOMPARE(found[0].value("HOST").toString(), sim->address());
    }

    void discovery_ignores_foreign_and_malformed_replies() {
        QUdpSocket liar;
        liar.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&liar, &QUdpSocket::readyRead, &liar, [&] {
            QHostAddress from;
            quint16 port = 0;
            QByteArray buf(512, 0);
            const qint64 n = liar.readDatagram(buf.data(), buf.size(), &from, &port);
            // A request carries its nonce as the second word, and a genuine reply repeats it.
            // value(1) gives an empty array if there is no second word, so an odd request cannot
            // crash the helper.
            const QByteArray nonce = buf.left(n).split(' ').value(1);
            // Each reply is wrong in its own way: a full one with a foreign nonce, one with the
            // right nonce but without FIRMWARE, and one that is not in the format at all.
            liar.writeDatagram("NRXHERE 0000 MODEL=X;SERIAL=1;FIRMWARE=1", from, port);
            liar.writeDatagram("NRXHERE " + nonce + " MODEL=X;SERIAL=1", from, port);
            liar.writeDatagram("garbage", from, port);
        });
        QList<OptionMap> found;
        bool done = false;
        discover_nrx([&](const QList<OptionMap>& d) { found = d, done = true; }, 300,
                     QStringList{QString("127.0.0.1:%1").arg(liar.localPort())});
        QTRY_VERIFY(done);
        QVERIFY(found.isEmpty());
    }

    // --- misbehaving peers ---

    // Reported from the failure itself, not by a time-out: the link's time-out is set far beyond
    // the wait, and the reason names what went wrong.
    void connect_fails_promptly_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        // Listening for a moment and closing again yields a port number that nothing answers on,
        // so the connection is refused at once. A fixed number might be in use on some machine.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        QTest::newRow("refused") << QString("127.0.0.1:%1").arg(port) << "refused";
        // 70000 does not fit into 16 bits. Cut down it would become port 4464, so the address has
        // to be refused before it turns into a port number.
        QTest::newRow("port out of range") << "127.0.0.1:70000"
                                           << "invalid address";
        QTest::newRow("empty") << ""
                               << "invalid address";
    }
    void connect_fails_promptly() {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        NRX d;
        // Ten minutes against a wait of 30 seconds: if the link noticed the failure just by its
        // time-out, this test would fail.
        d.set_timeout(600000);
        QString error;
        d.connect(
            address, [] { QFAIL("connected"); }, [&](const QString& e) { error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 30000);
        QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    }

    void silent_peer_times_out_the_connect() {
        // No script is set, so the connection succeeds but no request gets an answer. This time
        // the link's own 300 ms time-out has to end the attempt.
        FakePeer peer;
        NRX d;
        d.set_timeout(300);
        QString error;
        d.connect(
            peer.address(), [] {}, [&](const QString& e) { error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 2000);
    }

    void peer_closing_mid_line_reports_the_close() {
        FakePeer peer;
        peer.on_data = [](QTcpSocket* s, const QByteArray& bytes) {
            // Half a reply without its newline. It is flushed before the close, so the client
            // holds an unfinished line when the connection ends and has to report the close rather
            // than wait for the rest.
            s->write(tags_of(bytes).value(0) + " OK Solv");
            s->flush();
            s->disconnectFromHost();
        };
        NRX d;
        d.set_timeout(600000);
        QString error;
        d.connect(
            peer.address(), [] {}, [&](const QString& e) { error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 30000);
        QVERIFY2(error.contains("closed"), qPrintable(error));
    }

    void replies_split_bundled_and_late_parse_right() {
        FakePeer peer;
        // Counts requests over the life of the connection, not within one read. The first, second
        // and third request each get a different kind of reply.
        int seen = 0;
        bool stale_sent = false;
        peer.on_data = [&](QTcpSocket* s, const QByteArray& bytes) {
            for (const QByteArray& tag : tags_of(bytes)) {
                ++seen;
                if (seen == 1) { // one byte at a time
                    for (char c : tag + " OK Solvane,Q7100X,S1,2.0\n") {
                        s->write(&c, 1);
                        s->waitForBytesWritten(1000);
                        // Peer and link share this thread, so without running the event loop here
                        // the link would not get to read between two bytes.
                        QCoreApplication::processEvents();
                    }
                } else if (seen == 2) {
                    // Answered only after the client gave up on it: must not answer the next.
                    QTimer::singleShot(400, s, [s, tag, &stale_sent] {
                        s->write(tag + " OK stale\n");
                        stale_sent = true;
                    });
                } else if (seen == 3) {
                    // Two replies in one segment: a stray one and the real one.
                    s->write("999 OK nobody\n" + tag + " OK fresh\n");
                }
            }
        };
        // The link gives up after 250 ms and the peer answers the second request after 400 ms, so
        // that reply is sure to come too late for its request.
        NrxLink link(250);
        bool ready = false;
        link.open_control(
            "127.0.0.1", peer.server.serverPort(), [&] { ready = true; }, [](const QString&) {});
        QTRY_VERIFY(ready);
        QString idn, second, third;
        // Starts out true so that the false checked below can come only from the callback.
        bool second_ok = true;
        link.request("*IDN?", [&](bool, const QString& t) { idn = t; });
        QTRY_COMPARE(idn, QString("Solvane,Q7100X,S1,2.0"));
        link.request("SLOW?", [&](bool ok, const QString& t) { second_ok = ok, second = t; });
        QTRY_VERIFY_WITH_TIMEOUT(!second.isEmpty(), 2000);
        QVERIFY(!second_ok);
        // The stale reply is on its way, before or after the next request: either way it must
        // not answer that one.
        QTRY_VERIFY(stale_sent);
        link.request("NEXT?", [&](bool, const QString& t) { third = t; });
        QTRY_COMPARE(third, QString("fresh"));
    }

    void endless_line_is_bounded() {
        FakePeer peer;
        peer.on_data = [](QTcpSocket* s, const QByteArray&) {
            // Ten bytes over the limit and no newline among them. The link has to give up once the
            // limit is passed and not keep collecting while it waits for the end of the line.
            s->write(QByteArray(nrxproto::MAX_LINE_LENGTH + 10, 'x'));
        };
        NrxLink link(2000);
        QString lost;
        QObject::connect(&link, &NrxLink::lost, [&](const QString& e) { lost = e; });
        bool ready = false;
        link.open_control(
            "127.0.0.1", peer.server.serverPort(), [&] { ready = true; }, [](const QString&) {});
        QTRY_VERIFY(ready);
        bool failed = false;
        link.request("*IDN?", [&](bool ok, const QString&) { failed = !ok; });
        // The waiting request has to fail along with the link, or its caller would hang. By that
        // time the link must have announced its loss as well.
        QTRY_VERIFY(failed);
        QVERIFY(!lost.isEmpty());
    }

    void packet_size_field_lies_data() {
        // The size counts 32-bit words, header included. A context field is a code of one word and
        // a double of two, so the header plus 3 holds exactly one field, while the header plus 2
        // cuts it short.
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("valid");
        QTest::newRow("zero") << 0 << false;
        QTest::newRow("below header") << 3 << false;
        QTest::newRow("beyond maximum") << nrxproto::MAX_PACKET_WORDS + 1 << false;
        QTest::newRow("context not in whole fields") << nrxproto::HEADER_WORDS + 2 << false;
        QTest::newRow("right") << nrxproto::HEADER_WORDS + 3 << true;
    }
    void packet_size_field_lies() {
        QFETCH(int, size);
        QFETCH(bool, valid);
        // A well-formed context packet with one field. Just its first word is overwritten below,
        // so the size is the one thing that can be wrong with it.
        QByteArray bytes = encode_context(7, 1, 2, 0, {{1, -10.0}});
        qToBigEndian<quint32>(nrxproto::make_header(nrxproto::PacketType::Context, 0, size),
                              reinterpret_cast<uchar*>(bytes.data()));
        VrtParser parser;
        // Fed byte by byte: the parser must neither read past its input nor accept a lie.
        bool ok = true;
        // After the first refusal the && keeps further bytes from the parser. A size beyond the
        // maximum has to be refused as well: a parser that merely waited for the missing words
        // would leave `ok` true and fail the row.
        for (char c : bytes)
            ok = ok && parser.feed(&c, 1);
        QCOMPARE(ok, valid);
        QCOMPARE(parser.take().size(), valid ? size_t(1) : size_t(0));
    }

    // A real link asks for 16 samples at 1 GHz, SH, decimation 1 from a peer whose context and
    // data may lie about them. The data goes out in as many packets as `counts` has entries,
    // carrying those packet counts.
    void lying_block_fails_only_that_block_data() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        using Fields = ContextFields;
        // What an honest analyzer would announce for this request. As the rows below show, code 5
        // is the sample count, 3 the sample rate, 2 the tuned frequency, 6 the decimation and 10
        // the front-end mode, where 0 stands for SH.
        const Fields right{{5, 16.0}, {3, 1e6}, {2, 1e9}, {6, 1.0}, {10, 0.0}};
        // The honest context with one value replaced. The old entry is left out before the new one
        // is added, so the code appears once and the outcome does not depend on which of two
        // entries counts.
        auto with = [&](quint32 code, double value) {
            Fields f;
            for (const auto& field : right)
                if (field.first != code)
                    f.push_back(field);
            f.push_back({code, value});
            return f;
        };
        auto without = [&](quint32 code) {
            Fields f;
            for (const auto& field : right)
                if (field.first != code)
                    f.push_back(field);
            return f;
        };
        QTest::addColumn<Fields>("context");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QList<int>>("counts");
        // Part of the message that the failing request must report, so a row fails as well if the
        // block is refused for some other reason.
        QTest::addColumn<QString>("error"); // empty: the block arrives
        const QList<int> one{0};
        QTest::newRow("honest") << right << 16 << one << QString();
        QTest::newRow("honest in two packets") << right << 16 << QList<int>{0, 1} << QString();
        QTest::newRow("data larger than its block") << right << 64 << one << "larger";
        // Taking the count from the context would reserve whatever the analyzer announces.
        QTest::newRow("context announces more than asked")
            << with(5, 4194304.0) << 16 << one << "asked for";
        QTest::newRow("context announces fewer") << with(5, 8.0) << 8 << one << "asked for";
        QTest::newRow("count NaN") << with(5, nan) << 16 << one << "asked for";
        // In C++ converting 1e300 or NaN to an int has no defined result, so such a count has to
        // be turned away while it is still a double.
        QTest::newRow("count beyond int") << with(5, 1e300) << 16 << one << "asked for";
        QTest::newRow("count missing") << without(5) << 16 << one << "asked for";
        QTest::newRow("front-end code NaN") << with(10, nan) << 16 << one << "front-end mode";
        QTest::newRow("front-end code huge") << with(10, -1e300) << 16 << one << "front-end mode";
        // Unlike the sample count, the tuning and the sample rate, the front-end code may be
        // missing: this row expects the block to arrive.
        QTest::newRow("front-end code absent") << without(10) << 16 << one << QString();
        // A stale block after a retune, or a context without a rate, would give a wrong spectrum
        // (a flat line) reported as success.
        QTest::newRow("stale tuning") << with(2, 2e9) << 16 << one << "not the 1000000000 Hz";
        QTest::newRow("tuning missing") << without(2) << 16 << one << "not the 1000000000 Hz";
        QTest::newRow("no sample rate") << without(3) << 16 << one << "sample rate";
        QTest::newRow("zero sample rate") << with(3, 0.0) << 16 << one << "sample rate";
        QTest::newRow("other mode") << with(10, 2.0) << 16 << one << "mode DD";
        QTest::newRow("decimation NaN") << with(6, nan) << 16 << one << "decimation";
        QTest::newRow("other decimation") << with(6, 8.0) << 16 << one << "decimation";
        // A repeated, lost or reordered packet would splice wrong samples into the block.
        QTest::newRow("repeated packet") << right << 16 << QList<int>{0, 0} << "packet count";
        QTest::newRow("packet skipped") << right << 16 << QList<int>{0, 2} << "packet count";
        QTest::newRow("packets reordered") << right << 16 << QList<int>{1, 0} << "packet count";
        // The numbering starts at zero for each block. A single packet that counts itself as 3
        // means that earlier ones were lost.
        QTest::newRow("first packet not counted from zero")
            << right << 16 << QList<int>{3} << "packet count";
    }
    void lying_block_fails_only_that_block() {
        QFETCH(ContextFields, context);
        QFETCH(int, sent);
        QFETCH(QList<int>, counts);
        QFETCH(QString, error);
        QTcpServer data_server;
        data_server.listen(QHostAddress::LocalHost, 0);
        FakePeer peer;
        peer.on_data = [&](QTcpSocket* s, const QByteArray& bytes) {
            for (const QByteArray& tag : tags_of(bytes)) {
                s->write(tag + " OK\n");
                // Yields the data connection once and null at other times. The block therefore
                // goes out with the first request answered after the link has connected its data
                // socket.
                if (QTcpSocket* d = data_server.nextPendingConnection()) {
                    // Context and data carry the tag of the request they answer, which is how the
                    // link matches them to it. The data packets are appended to the same buffer
                    // and leave in one write.
                    QByteArray pkt = encode_context(tag.toUInt(), 0, 0, 0, context);
                    QVector<qint32> samples(sent);
                    for (int i = 0; i < sent; ++i)
                        samples[i] = i;
                    // The samples are shared out evenly: 16 in two packets gives 8 each, the
                    // second starting at sample 8. Each sample's value is its own index, so
                    // samples in the wrong place are noticed below.
                    const int per = sent / counts.size();
                    for (int k = 0; k < counts.size(); ++k)
                        encode_data(pkt, nrxproto::StreamId::I24, tag.toUInt(), 0, 0,
                                    samples.constData() + k * per, per, counts[k]);
                    d->write(pkt);
                }
            }
        };
        NrxLink link(1000);
        bool ready = false, data_ready = false;
        link.open_control(
            "127.0.0.1", peer.server.serverPort(), [&] { ready = true; }, [](const QString&) {});
        QTRY_VERIFY(ready);
        link.open_data(
            data_server.serverPort(), "1", [&] { data_ready = true; }, [](const QString&) {});
        QTRY_VERIFY(data_ready);
        // The peer must find this connection still waiting when the block is requested. Otherwise
        // it would answer OK and have nowhere to send the data.
        QTRY_VERIFY(data_server.hasPendingConnections());
        bool done = false, ok = false;
        QString got;
        CaptureData data;
        // The same numbers as in the command text below. The link compares the analyzer's context
        // with these, so the two have to be changed together.
        BlockExpectation expect;
        expect.samples = 16;
        expect.freq = 1e9;
        expect.rfe_mode = "SH";
        expect.decimation = 1;
        link.request_block("CAPT:BLOC SH,1000000000,16,1", expect,
                           [&](bool k, const QString& e, const CaptureData& d) {
                               done = true, ok = k, got = e, data = d;
                           });
        QTRY_VERIFY(done);
        QVERIFY2(ok == error.isEmpty(), qPrintable(got));
        QCOMPARE(data.present, ok);
        if (ok) {
            QCOMPARE(data.data_pkt.sample_count(), 16);
            for (int i = 0; i < 16; ++i)
                QCOMPARE(data.data_pkt.samples[i], i);
        } else {
            QVERIFY2(got.contains(error), qPrintable(got));
        }
        // The refusal concerns one block: the link has to stay open for the requests that follow.
        QVERIFY(link.is_open());
    }

    // An analyzer that keeps talking without delivering the block: the block's time-out must
    // still run out (here 300 ms; the wait allows far more on a loaded machine).
    void block_time_out_needs_progress_on_that_block_data() {
        QTest::addColumn<bool>("free_run");
        QTest::addColumn<QString>("chatter");
        QTest::newRow("WAIT to a free-running block") << true << "wait";
        QTest::newRow("OK repeated") << false << "ok";
        QTest::newRow("data of another request") << true << "data";
        QTest::newRow("data of another request, triggered block") << false << "data";
    }
    void block_time_out_needs_progress_on_that_block() {
        QFETCH(bool, free_run);
        QFETCH(QString, chatter);
        QTcpServer data_server;
        data_server.listen(QHostAddress::LocalHost, 0);
        QPointer<QTcpSocket> data;
        QObject::connect(&data_server, &QTcpServer::newConnection,
                         [&] { data = data_server.nextPendingConnection(); });
        FakePeer peer;
        QByteArray block_tag;
        peer.on_data = [&](QTcpSocket* s, const QByteArray& bytes) {
            for (const QByteArray& tag : tags_of(bytes)) {
                s->write(tag + " OK\n");
                // Kept so that the timer can go on talking about the latest request long after it
                // was answered.
                block_tag = tag;
            }
        };
        QTimer chatter_timer;
        // Six messages fit into the link's 300 ms time-out. If any of them restarted the clock,
        // the block would not time out at all.
        chatter_timer.setInterval(50);
        QObject::connect(&chatter_timer, &QTimer::timeout, [&] {
            if (block_tag.isEmpty() || !peer.socket)
                return;
            if (chatter == "wait")
                peer.socket->write(block_tag + " WAIT\n");
            else if (chatter == "ok")
                peer.socket->write(block_tag + " OK\n");
            else if (data)
                data->write(encode_context(block_tag.toUInt() + 1000, 0, 0, 0, {{5, 16.0}}));
        });
        chatter_timer.start();
        NrxLink link(300);
        bool ready = false, data_ready = false;
        link.open_control(
            "127.0.0.1", peer.server.serverPort(), [&] { ready = true; }, [](const QString&) {});
        QTRY_VERIFY(ready);
        link.open_data(
            data_server.serverPort(), "1", [&] { data_ready = true; }, [](const QString&) {});
        QTRY_VERIFY(data_ready);
        BlockExpectation expect;
        expect.samples = 16;
        // Tells the link whether this block may be held up by a trigger. In the first row it may
        // not, so the WAIT messages must not buy it more time.
        expect.may_wait = !free_run;
        QString error;
        bool done = false;
        link.request_block(
            "CAPT:BLOC SH,1000000000,16,1", expect,
            [&](bool, const QString& e, const CaptureData&) { done = true, error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QVERIFY2(error.contains("stopped delivering"), qPrintable(error));
    }

    // Blocks queue behind each other at the analyzer; each one's clock starts at its turn, so a
    // long sweep of quick blocks never times out as a whole.
    void queued_blocks_wait_their_turn() {
        // Connected by hand, because the time-out has to be set before the connection is made and
        // connect_device() offers no way to do that.
        dev = std::make_unique<NRX>();
        // Short enough that the whole sweep outlasts it, long enough for any one block.
        dev->set_timeout(400);
        bool ok = false, done = false;
        dev->connect(
            sim->address(), [&] { ok = done = true; }, [&](const QString&) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QVERIFY(ok);
        QString failure;
        QVector<double> power;
        SweepDevice sweep(dev.get(), [&](double, double, const QVector<double>& p) { power = p; });
        // A failed sweep reports here and not through the result callback. Watching both ends the
        // wait either way and keeps the reason for the message.
        QObject::connect(&sweep, &SweepDevice::failed, [&](const QString& e) { failure = e; });
        QElapsedTimer clock;
        clock.start();
        // About eight million points 1 kHz apart, which takes many blocks. If the clocks of all of
        // them started when they were queued, the later ones would run out while waiting.
        sweep.capture_power_spectrum(9000, 8e9, 1000, {});
        QTRY_VERIFY_WITH_TIMEOUT(!power.isEmpty() || !failure.isEmpty(), 120000);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The sweep as a whole outlasted one block's time-out.
        QVERIFY2(clock.elapsed() > 400, qPrintable(QString::number(clock.elapsed())));
    }

    void sweep_refuses_a_block_that_misses_its_step() {
        const DeviceProperties p = Q7100XProperties();
        const QVector<SweepStep> steps = plan_sweep(p, 1e9, 1.05e9, 100e3);
        // The rest of the test builds a single block and checks it against steps[0], so the 50 MHz
        // span has to fit into one step.
        QCOMPARE(steps.size(), 1);
        CaptureData block;
        block.present = true;
        block.data_pkt.stream_id = VRT_IFDATA_I14;
        block.data_pkt.samples.resize(steps[0].samples);
        for (int i = 0; i < steps[0].samples; ++i) // broadband: every bin reads well above -200
            block.data_pkt.samples[i] = (i * 7919) % 2001 - 1000;
        // A context that fits the step: its own frequency and a bandwidth that reaches 50 MHz to
        // either side. The copies below each change one value of it.
        block.context_pkt = OptionMap{{"rffreq", steps[0].freq},
                                      {"samplerate", 200e6},
                                      {"bandwidth", 100e6},
                                      {"reflevel", -10.0}};
        QVERIFY2(block_mismatch(steps[0], block).isEmpty(),
                 qPrintable(block_mismatch(steps[0], block)));
        CaptureData stale = block;
        stale.context_pkt.insert("rffreq", steps[0].freq + 30e6);
        QVERIFY(block_mismatch(steps[0], stale).contains("not its step's"));
        CaptureData flat = block;
        flat.context_pkt.insert("samplerate", 0.0);
        QVERIFY(block_mismatch(steps[0], flat).contains("no frequency axis"));
        // Stitched anyway, neither gives readings it does not have: a block without a frequency
        // axis fills nothing, one that covers half its step fills only that half.
        const QVector<double> none =
            assemble_sweep(steps, {flat}, 1e9, 1.05e9, 501, QVector<QPair<double, double>>());
        QVERIFY(std::all_of(none.begin(), none.end(), [](double v) { return v == -200.0; }));
        const QVector<double> half =
            assemble_sweep(steps, {stale}, 1e9, 1.05e9, 501, QVector<QPair<double, double>>());
        const double covered_from = steps[0].freq + 30e6 - 50e6; // the stale block's first bin
        // Points lie 100 kHz apart. A first bin at 1.02 GHz, for instance, would give 200 and so a
        // `first` of 201, and the checks look at points 198 and 202. The spare points on both
        // sides leave room for rounding at the edge.
        const int first = int(std::ceil((covered_from - 1e9) / 1e5)) + 1;
        QCOMPARE(half[first - 3], -200.0);
        QVERIFY(half[first + 1] > -200.0);
    }

    void analyzer_web_port_out_of_range_is_ignored() {
        QTcpServer data_server;
        data_server.listen(QHostAddress::LocalHost, 0);
        FakePeer peer;
        peer.on_data = [&](QTcpSocket* s, const QByteArray& bytes) {
            for (const QByteArray& line : bytes.split('\n')) {
                if (line.isEmpty())
                    continue;
                const QByteArray tag = line.left(line.indexOf(' '));
                // Upper case, so the comparisons below do not depend on how the client writes a
                // command. They expect the long form of the names.
                const QByteArray command = line.mid(line.indexOf(' ') + 1).toUpper();
                if (command.startsWith("*IDN"))
                    s->write(tag + " OK Solvane,Q7100X,S1,2.0\n");
                else if (command.startsWith("SYSTEM:SESSION"))
                    s->write(tag + " OK 1\n");
                else if (command.startsWith("SYSTEM:HTTP"))
                    s->write(tag + " OK 99999\n");
                else if (command.startsWith("SYSTEM:DATA"))
                    s->write(tag + " OK " + QByteArray::number(data_server.serverPort()) + "\n");
                else
                    s->write(tag + " OK\n");
            }
        };
        NRX d;
        bool connected = false;
        QString error;
        d.connect(
            peer.address(), [&] { connected = true; }, [&](const QString& e) { error = e; });
        // The connect needs usable answers to the other queries too, which is why the peer reports
        // a real data port. The web port is the one wrong value.
        QTRY_VERIFY_WITH_TIMEOUT(connected || !error.isEmpty(), 10000);
        QVERIFY2(connected, qPrintable(error));
        // 99999 must not wrap around to port 34463; the web server's default port serves.
        QCOMPARE(d.http_address(), QString("127.0.0.1"));
    }

    void gnss_reference_needs_gps() {
        for (const DeviceProperties& p : {BASE_PROPERTIES(), Q7100XProperties(), Q7300XProperties(),
                                          properties_for_model("Q9999Z")}) {
            // Compares the two facts with each other, so it covers both directions: a model with
            // GPS has to offer GNSS and one without must not. The last entry is a model name that
            // has no function of its own here.
            QCOMPARE(p.PLL_REFERENCES.contains("GNSS"), p.GPS_AVAILABLE);
            QVERIFY(p.PLL_REFERENCES.contains("INT") && p.PLL_REFERENCES.contains("EXT"));
        }
    }

    void compute_fft_takes_the_context_reference_level_by_default() {
        DataPacket pkt;
        pkt.stream_id = VRT_IFDATA_I14;
        pkt.samples.resize(1024);
        // Exactly 100 periods fit into the 1024 samples, so the tone falls on a bin.
        for (int i = 0; i < pkt.samples.size(); ++i)
            pkt.samples[i] = qint32(4000 * std::sin(2 * M_PI * 100 * i / 1024.0));
        const OptionMap ctx{{"reflevel", -37.0}, {"samplerate", 200e6}, {"rffreq", 1e9}};
        const QVector<double> by_default = compute_fft(nullptr, pkt, ctx);
        // NaN in the last argument asks for the reference level from the context, here -37 dBm,
        // and is expected to give the same result as leaving the argument out.
        const QVector<double> asked = compute_fft(nullptr, pkt, ctx, false, false, 1,
                                                  std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(by_default, asked);
    }

    // Outside bytes of a scene: values no scene needs are refused with a reason, and a level
    // that overflows the synthesis clips like any signal beyond full scale.
    void scene_values_are_bounded_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("usual") << QByteArray(R"({"tones":[{"freq":1e9,"level":-30}]})")
                               << QString();
        QTest::newRow("huge level")
            << QByteArray(R"({"tones":[{"freq":1e9,"level":1e300}]})") << "\"level\"";
        QTest::newRow("huge burst period")
            << QByteArray(R"({"bursts":[{"freq":1e9,"level":-30,"period":1e300}]})")
            << "\"period\"";
        QTest::newRow("duty above one")
            << QByteArray(R"({"bursts":[{"freq":1e9,"level":-30,"duty":2}]})") << "\"duty\"";
        QTest::newRow("negative bandwidth")
            << QByteArray(R"({"wideband":[{"center":1e9,"bandwidth":-5,"level":-30}]})")
            << "\"bandwidth\"";
        QTest::newRow("huge frequency")
            << QByteArray(R"({"tones":[{"freq":-1e308,"level":-30}]})") << "\"freq\"";
        QTest::newRow("latitude") << QByteArray(R"({"gps":{"latitude":91}})") << "\"latitude\"";
        // One good tone followed by a bare number: the whole scene is refused, rather than the odd
        // entry being skipped.
        QTest::newRow("list entry not an object")
            << QByteArray(R"({"tones":[{"freq":1e9,"level":-30},0]})") << "\"tones\"";
    }
    void scene_values_are_bounded() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        Scene scene;
        QString why;
        QCOMPARE(parse_scene(json, scene, &why), error.isEmpty());
        QVERIFY2(why.contains(error), qPrintable(why));
    }

    void overflowing_level_clips_and_flags_overrange_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("decimation");
        QTest::newRow("real") << "SH" << 1;
        QTest::newRow("I/Q") << "SH" << 4;
    }
    void overflowing_level_clips_and_flags_overrange() {
        QFETCH(QString, mode);
        QFETCH(int, decimation);
        // Written straight into the scene, because parse_scene refuses such a level. Converted
        // from decibels it exceeds the range of a double and becomes infinite, so the synthesis
        // has to cope with that.
        sim->scene().tones = {{2.4e9, 1e300}};
        const NrxSimulator::Block b = sim->synthesize(mode, 2.41e9, 4096, decimation, 0.0);
        QVERIFY(b.overrange);
        // The range of a signed 14-bit sample, -2^13 to 2^13 - 1. Values past full scale have to
        // stop at these ends and not wrap around.
        for (qint32 v : b.samples)
            QVERIFY2(v >= -8192 && v <= 8191, qPrintable(QString::number(v)));
    }

    // The front-end ripple shapes the noise like the signals, so a flattened spectrum shows a
    // flat floor where the ripple peaks (175 MHz) and where it dips (525 MHz).
    void flattened_noise_floor_is_flat() {
        // A reference, so the changes reach the simulator itself. With the signals and spurs
        // cleared, just the noise shaped by the ripple is left to measure.
        Scene& scene = sim->scene();
        scene.tones.clear();
        scene.bursts.clear();
        scene.wideband.clear();
        scene.spurs.clear();
        scene.ripple_db = 3.0;
        // Called after the ripple is set, because it also loads the flattening data, and that data
        // has to be fetched with the ripple in force.
        connect_device();
        QVector<double> power;
        double f0 = 0, f1 = 0;
        SweepDevice sweep(dev.get(), [&](double a, double b, const QVector<double>& p) {
            f0 = a, f1 = b, power = p;
        });
        sweep.capture_power_spectrum(100e6, 700e6, 20e3, {{"attenuator", 0}});
        QTRY_VERIFY_WITH_TIMEOUT(!power.isEmpty(), 30000);
        // The span has 30 001 points 20 kHz apart, so each window takes in about 2000 of them and
        // its median hardly moves from sweep to sweep.
        const double high = floor_near(power, f0, f1, 175e6, 20e6, 0);
        const double low = floor_near(power, f0, f1, 525e6, 20e6, 0);
        // Unshaped, the flattened floor would differ by twice the ripple (6 dB). The ADC's own
        // quantisation noise is not shaped by the front end and, at one or two counts of noise,
        // leaves a few tenths of a dB.
        QVERIFY2(
            std::abs(high - low) < 1.0,
            qPrintable(QString("floor %1 dBm at 175 MHz, %2 dBm at 525 MHz").arg(high).arg(low)));
    }

    void usable_bins_ignore_non_finite_fractions_data() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<QVariant>("start");
        QTest::addColumn<QVariant>("stop");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("absent") << QVariant() << QVariant() << 0 << 100;
        QTest::newRow("usual") << QVariant(0.1) << QVariant(0.9) << 10 << 80;
        QTest::newRow("NaN start") << QVariant(nan) << QVariant(0.9) << 0 << 90;
        QTest::newRow("NaN stop") << QVariant(0.1) << QVariant(nan) << 10 << 90;
        QTest::newRow("infinite") << QVariant(-inf) << QVariant(inf) << 0 << 100;
        // A start beyond the end is held at the last bin, 99, and one bin remains. The inverted
        // row likewise keeps one bin at its start: the count does not drop to zero or below.
        QTest::newRow("start above one") << QVariant(5.0) << QVariant(0.5) << 99 << 1;
        QTest::newRow("inverted") << QVariant(0.8) << QVariant(0.2) << 80 << 1;
    }
    void usable_bins_ignore_non_finite_fractions() {
        QFETCH(QVariant, start);
        QFETCH(QVariant, stop);
        QFETCH(int, first);
        QFETCH(int, count);
        OptionMap ctx;
        // An invalid QVariant stands for a key the context does not have, so it is left out rather
        // than stored empty.
        if (start.isValid())
            ctx.insert("usable_start", start);
        if (stop.isValid())
            ctx.insert("usable_stop", stop);
        QCOMPARE(usable_bin_range(ctx, 100), (UsableBins{{first, count}}));
    }

    void command_sent_just_before_close_reaches_the_peer() {
        // Detaching resets the analyzer and closes at once; the reset must not be dropped.
        QByteArray received;
        FakePeer peer;
        peer.on_data = [&](QTcpSocket*, const QByteArray& bytes) { received += bytes; };
        NrxLink link(1000);
        bool ready = false;
        link.open_control(
            "127.0.0.1", peer.server.serverPort(), [&] { ready = true; }, [](const QString&) {});
        QTRY_VERIFY(ready);
        link.request("*RST", [](bool, const QString&) {});
        // Closes right after queueing the request, without returning to the event loop in between,
        // so the line may still sit in the socket's buffer at this moment.
        link.close();
        QTRY_VERIFY(received.contains("*RST"));
    }

    void lost_link_is_reported_to_a_running_sweep() {
        connect_device();
        QString failure;
        bool called = false;
        SweepDevice sweep(dev.get(),
                          [&](double, double, const QVector<double>&) { called = true; });
        QObject::connect(&sweep, &SweepDevice::failed, [&](const QString& e) { failure = e; });
        QSignalSpy lost(dev.get(), &NRX::connection_lost);
        sweep.capture_power_spectrum(9000, 8e9, 16000, {});
        // Destroys the simulator while the sweep is under way. The NRX stays alive, since the spy
        // and the sweep still use it.
        sim.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!failure.isEmpty(), 2000);
        QVERIFY(!called);
        // One report, although both the control and the data connection have gone down.
        QCOMPARE(lost.count(), 1);
        QVERIFY(!sweep.is_running());
    }

    void channel_power_and_occupied_bandwidth() {
        // Ten equal bins: the band's power is their sum over the window's noise bandwidth (the
        // conversion from dB is a fast one, within a millionth of a dB).
        const QVector<double> flat(10, -50.0);
        // Ten equal bins add 10 dB, so -50 becomes -40 dBm before the window's noise bandwidth is
        // taken off. Without that correction a tone spread by the window over several bins would
        // be counted more than once.
        const double expected = -50.0 + 10.0 * std::log10(10.0 / fftcache_enbw());
        QVERIFY(std::abs(calculate_channel_power(flat) - expected) < 1e-5);
        // One bin reads its own level back over the whole range of powers.
        for (double level : {-2900.0, -300.0, -170.37, -50.0, -0.001, 0.0, 23.7, 300.0, 2900.0})
            QVERIFY2(std::abs(calculate_channel_power({level}) -
                              (level - 10.0 * std::log10(fftcache_enbw()))) < 1e-5,
                     qPrintable(QString::number(level)));
        // Bins without a reading add nothing.
        const QVector<double> gaps{-50.0, -std::numeric_limits<double>::infinity(), qQNaN(), -50.0};
        // Two of the four bins hold a reading, so the sum is 3.01 dB above one bin. The infinite
        // and the NaN bin must neither spoil the sum nor count as bins.
        QVERIFY(std::abs(calculate_channel_power(gaps) -
                         (-50.0 + 10.0 * std::log10(2.0 / fftcache_enbw()))) < 1e-5);
        // Nine points over 8000 Hz lie 1000 Hz apart. The four at -10, numbers 2 to 5, hold
        // practically all the power, so the 99 percent band has to lie between 2/8 and 5/8 of the
        // span, the unit of start and stop.
        const OccupiedBandwidth ob = calculate_occupied_bw(
            QVector<double>{-100, -100, -10, -10, -10, -10, -100, -100, -100}, 8000.0, 99.0);
        QVERIFY(ob.start >= 2.0 / 8 && ob.stop <= 5.0 / 8 && ob.bandwidth > 0);
    }

private:
    // Declared here and defined below the class, because the header it needs is included there.
    static double fftcache_enbw();
};

#include "device/fft_plan.h"
double TestDevice::fftcache_enbw() {
    return fftcache::window_enbw();
}

// Supplies main(), which creates the Qt application and runs the private slots as tests. The moc
// file has to be included below because the class with Q_OBJECT is defined in a source file and
// not in a header.
QTEST_MAIN(TestDevice)
#include "test_device.moc"

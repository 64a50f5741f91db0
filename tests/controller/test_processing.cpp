// Capture processing fed directly with device results (sweeps), against a bare analyzer.

#include "controller_tests.h"
#include "recorder.h"

#include "device/data_formats.h"

#include <QDateTime>
#include <QTest>
#include <QTimer>

namespace {

// Records what capture processing writes into a recording.
class FakeFiles : public ControllerFiles {
public:
    // Reports success whatever its arguments, so a recording in these tests cannot fail to start.
    bool start_csv_export(const QString&, const QString&) override {
        open = true;
        return true;
    }
    // Counts the calls as well as closing, so a test can tell one stop from none or from repeated
    // stops.
    void stop_csv_export() override {
        open = false;
        ++stops;
    }
    bool exporting() const override { return open; }
    bool recording_has_gps() const override { return gps; }
    // Leaves a bare marker without the location's values, so tests can count location lines and
    // see their place among the data records.
    void write_geo(const OptionMap&) override { records << "geo"; }
    // Keeps a one-line summary instead of the spectrum. The 'f' format with no decimals writes
    // 1.0e9 as 1000000000 rather than in exponent form, and the power values are reduced to their
    // count.
    void write_data(const QString& mode, double fstart, double fstop,
                    const QVector<double>& data) override {
        records << QStringLiteral("%1 %2 %3 %4")
                       .arg(mode)
                       .arg(fstart, 0, 'f', 0)
                       .arg(fstop, 0, 'f', 0)
                       .arg(data.size());
    }
    void play_data() override {}
    QString recording_error(const QString&) const override { return {}; }
    void attach_recording(const QString&) override {}
    void read_csv() override {}
    void stop_playback() override {}
    bool save_settings(const QString&) override { return true; }
    bool load_settings(const QString&) override { return true; }

    // Tests set this directly to act as if a recording were already running, without going through
    // start_csv_export.
    bool open = false;
    bool gps = false;
    int stops = 0;
    QStringList records;
};

// A flat floor at -90 dBm, far under the saturation levels used here, so a warning can come just
// from points a test raises itself.
QVector<double> noise(int n, double level = -90.0) {
    return QVector<double>(n, level);
}

} // namespace

// Each test builds its own controller with make(), so settings and recordings do not carry over
// between tests or data rows. Effects are read back from the SignalLog, the FakeFiles records and
// the controller's state.
class TestProcessing : public QObject {
    Q_OBJECT

    // A paused controller with a bare GPS-model analyzer and a window of 1.0 to 1.1 GHz.
    std::unique_ptr<SpecAController> make() {
        // Center and span describe the same window as fstart and fstop: 1.05 GHz plus and minus 50
        // MHz. The 100 kHz rbw sets the point spacing that the shift tests count in.
        auto c = std::make_unique<SpecAController>(nullptr, nullptr);
        attach_bare(*c);
        c->set_pause_capture_mode();
        c->apply_settings({{"fstart", 1.0e9},
                           {"fstop", 1.1e9},
                           {"center", 1.05e9},
                           {"span", 100e6},
                           {"rbw", 100000.0}});
        return c;
    }

private slots:
    // Qt Test runs spur_shift once per row, matching the two by the _data suffix. Points are the
    // shift divided by the rbw: 1.5 MHz / 100 kHz = 15.
    void spur_shift_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("decimation");
        QTest::addColumn<double>("fstart");
        QTest::addColumn<double>("fstop");
        QTest::addColumn<double>("shift");
        QTest::addColumn<int>("points");
        QTest::newRow("SH") << "SH" << 1 << 1.0e9 << 1.1e9 << 1500000.0 << 15;
        QTest::newRow("DD") << "DD" << 1 << 1.0e9 << 1.1e9 << 0.0 << 0;
        QTest::newRow("below SH tuning") << "SH" << 1 << 40e6 << 60e6 << 0.0 << 0;
        // Decimation shrinks the shift to 100 kHz, which is exactly one point at 100 kHz rbw.
        QTest::newRow("decimated") << "SH" << 4 << 1.0e9 << 1.1e9 << 100000.0 << 1;
        // A 3 kHz shift is 0.03 of a point, so the request moves but the spectrum needs no
        // realignment.
        QTest::newRow("HDR ignores decimation") << "HDR" << 4 << 1.0e9 << 1.1e9 << 3000.0 << 0;
        // Shifting up would end at 7.9995 + 0.0015 = 8.001 GHz, past the 8 GHz top, so the shift
        // goes down instead. The point count stays positive; the sign is carried by the shift
        // alone.
        QTest::newRow("top edge reverses") << "SH" << 1 << 7.9e9 << 7.9995e9 << -1500000.0 << 15;
        // Up is blocked as in the row before, and down would start at 49.5 MHz, too low for this
        // mode, so no shift is left.
        QTest::newRow("top edge, no room below") << "SH" << 1 << 51e6 << 7.9995e9 << 0.0 << 0;
    }
    void spur_shift() {
        QFETCH(QString, mode);
        QFETCH(int, decimation);
        QFETCH(double, fstart);
        QFETCH(double, fstop);
        QFETCH(double, shift);
        QFETCH(int, points);
        auto c = make();
        c->apply_device_settings({{"rfe_mode", mode}});
        c->apply_settings({{"decimation", decimation}});
        const auto [s, p] = c->get_spur_shift(fstart, fstop);
        QCOMPARE(s, shift);
        QCOMPARE(p, points);
    }

    void saturation_limit_follows_the_attenuator_data() {
        QTest::addColumn<int>("attenuator");
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("saturated");
        // Q7300X: saturation level -10 dBm, 1 dB compression +20 dBm.
        QTest::newRow("0 dB, below") << 0 << -11.0 << 0.0 << false;
        QTest::newRow("0 dB, above") << 0 << -9.0 << 0.0 << true;
        // 10 dB of attenuation lifts the limit from -10 to +10 dBm: a 5 dBm peak passes, while
        // 10.5 dBm in the next row does not.
        QTest::newRow("10 dB pads by 20") << 10 << 5.0 << 0.0 << false;
        QTest::newRow("10 dB, above") << 10 << 10.5 << 0.0 << true;
        // With this much attenuation the compression point of +20 dBm becomes the limit, so 20.5
        // dBm still warns.
        QTest::newRow("30 dB, compression") << 30 << 20.5 << 0.0 << true;
        // The limit applies to the level at the device: -9 - 5 = -14 dBm is under -10, although
        // the displayed peak of -9 is above it.
        QTest::newRow("offset is taken off") << 0 << -9.0 << 5.0 << false;
    }
    void saturation_limit_follows_the_attenuator() {
        QFETCH(int, attenuator);
        QFETCH(double, peak);
        QFETCH(double, offset);
        QFETCH(bool, saturated);
        auto c = make();
        c->apply_device_settings({{"attenuator", attenuator}});
        c->apply_plot_options({{"reference_offset_value", offset}});
        SignalLog log(c.get());
        QVector<double> data = noise(101);
        data[50] = peak - offset; // the device's reading; the offset is added on top
        c->process_sweep(1.0e9, 1.1e9, data);
        QCOMPARE(log.warnings, QList<bool>{saturated});
        // The broadcast spectrum has the offset added back, so listeners see the displayed peak
        // and not the raw reading.
        QCOMPARE(log.last_power.at(50), peak);
    }

    void saturation_ignores_the_three_edge_points_and_short_spectra() {
        auto c = make();
        SignalLog log(c.get());
        QVector<double> data = noise(101);
        // Indices 2 and 98 are the innermost of the three points left out at each end of 101, so
        // trimming one point fewer would let them into the check.
        data[2] = 0.0;
        data[98] = 0.0;
        c->process_sweep(1.0e9, 1.1e9, data);
        QCOMPARE(log.warnings, QList<bool>{false});

        log.clear();
        ConsoleCapture console;
        // Taking three points off both ends of six leaves nothing to examine. The check then
        // reports on the console and emits no warning signal, not even a false one, but the sweep
        // is still broadcast.
        c->process_sweep(1.0e9, 1.1e9, QVector<double>(6, 0.0));
        QVERIFY(log.warnings.isEmpty());
        QCOMPARE(console.lines, QStringList{"Not enough data points (6) to trim 3 off each end "
                                            "for saturation detection"});
        QCOMPARE(log.captures, 1);
    }

    void sweep_broadcast_carries_its_own_axis() {
        auto c = make();
        SignalLog log(c.get());
        c->process_sweep(1.0e9, 1.1e9, noise(1001));
        QCOMPARE(log.captures, 1);
        QCOMPARE(log.last_freq.size(), 1001);
        QCOMPARE(log.last_freq.first(), 1.0e9);
        QCOMPARE(log.last_freq.last(), 1.1e9);
        // 1001 points include both ends, so the step is 100 MHz / 1000 = 100 kHz and point 500
        // lies at 1.0 GHz + 50 MHz.
        QCOMPARE(log.last_freq.at(500), 1.05e9);
        QVERIFY(!log.last_had_packet);
        QVERIFY(!log.last_had_bins);
        QVERIFY(!log.last_segments.isValid());
    }

    void without_mitigation_every_sweep_is_broadcast_and_recorded() {
        auto c = make();
        // The controller takes ownership through the unique_ptr; the raw pointer is kept for
        // inspection and must not be deleted here or used once the controller is gone.
        FakeFiles* files = new FakeFiles;
        c->set_files(std::unique_ptr<ControllerFiles>(files));
        files->open = true;
        files->gps = true;
        SignalLog log(c.get());
        for (int i = 0; i < 3; ++i)
            c->process_sweep(1.0e9, 1.1e9, noise(11));
        QCOMPARE(log.captures, 3);
        // Sweeps deliver GPS through their own callback, so no geolocation line per record.
        QCOMPARE(files->records.size(), 3);
        // contains() on a string list compares whole entries, so a data record could not match by
        // accident.
        QVERIFY(!files->records.contains("geo"));
    }

    void time_limited_recording_stops_at_its_end() {
        auto c = make();
        FakeFiles* files = new FakeFiles;
        c->set_files(std::unique_ptr<ControllerFiles>(files));
        files->open = true;
        c->apply_settings({{"recording", true},
                           {"save_time_limited", true},
                           {"save_until", QDateTime::currentDateTime().addSecs(3600)}});
        SignalLog log(c.get());
        c->process_sweep(1.0e9, 1.1e9, noise(11));
        QCOMPARE(files->stops, 0);
        // Moves the limit from an hour ahead to just past, so the next sweep is the first one to
        // find it expired.
        c->apply_settings({{"save_until", QDateTime::currentDateTime().addMSecs(-1)}});
        // Drops the state change caused by the new setting, leaving the one from the automatic
        // stop to be checked below.
        log.clear();
        c->process_sweep(1.0e9, 1.1e9, noise(11));
        QCOMPARE(files->stops, 1);
        QCOMPARE(files->records.size(), 2); // the capture at the limit is still recorded
        QCOMPARE(log.of("state_change"), QStringList{"state_change:recording"});
        QVERIFY(!c->state()->recording());
    }

    void geolocation_from_sweeps_reaches_state_and_recording() {
        auto c = make();
        FakeFiles* files = new FakeFiles;
        c->set_files(std::unique_ptr<ControllerFiles>(files));
        files->open = true;
        SignalLog log(c.get());
        c->geolocation_callback({{"latitude", 52.5}, {"longitude", 13.4}});
        QCOMPARE(log.entries, QStringList{"state_change:geolocation"});
        const OptionMap geo = c->state()->geolocation();
        QCOMPARE(geo.value("latitude").toDouble(), 52.5);
        // The callback's map has no such key, so finding it shows that the state holds more than
        // the two values delivered.
        QVERIFY(geo.contains("magneticvariation"));
        // The line is written by the callback itself, with no sweep processed and with the
        // recording reporting no GPS of its own.
        QCOMPARE(files->records, QStringList{"geo"});
    }

    void block_captures_broadcast_the_location_when_it_moves_a_few_times_a_second() {
        auto c = make();
        c->apply_device_settings({{"iq_output_path", "DIGITIZER"}});
        FakeFiles* files = new FakeFiles;
        c->set_files(std::unique_ptr<ControllerFiles>(files));
        files->open = true;
        files->gps = true;
        SignalLog log(c.get());
        // Feeds one block of 1024 zero samples whose context packet carries the position, the way
        // location arrives outside sweeps.
        auto block = [&](double latitude) {
            CaptureData data;
            data.present = true;
            data.data_pkt.stream_id = VRT_IFDATA_I14;
            data.data_pkt.samples = QVector<qint32>(1024, 0);
            data.context_pkt = {{"reflevel", -10.0},
                                {"latitude", latitude},
                                {"longitude", 13.4},
                                {"altitude", 30.0}};
            c->process_capture(1.0e9, 1.1e9, data);
        };
        // The same reading in every block: one change of the state, every record still located.
        for (int i = 0; i < 3; ++i)
            block(52.5);
        QCOMPARE(log.captures, 3);
        QCOMPARE(log.of("state_change"), QStringList{"state_change:geolocation"});
        QCOMPARE(files->records.count("geo"), 3);
        // A reading moving with every block: each record has its block's reading, the state
        // changes far less often than the blocks come and ends on the newest reading.
        log.clear();
        constexpr int MOVING = 20;
        for (int i = 1; i <= MOVING; ++i)
            block(52.5 + i * 1e-3);
        // The log was cleared but the recording was not, so the first three location lines still
        // count: 3 + 20 = 23.
        QCOMPARE(files->records.count("geo"), 3 + MOVING);
        // The controller's own reading is up to date at once, while the state may lag behind; the
        // QTRY check below runs the event loop until the held-back reading gets there.
        QCOMPARE(c->geolocation().value("latitude").toDouble(), 52.5 + MOVING * 1e-3);
        QTRY_COMPARE(c->state()->geolocation().value("latitude").toDouble(), 52.5 + MOVING * 1e-3);
        QCOMPARE(c->state()->geolocation().value("altitude").toDouble(), 30.0);
        // Twenty different readings must give fewer than ten state changes, which fails if each
        // block updates the state.
        QVERIFY(log.of("state_change").size() < MOVING / 2);
    }

    void a_waiting_block_location_does_not_replace_one_set_meanwhile() {
        auto c = make();
        c->apply_device_settings({{"iq_output_path", "DIGITIZER"}});
        auto block = [&](double latitude) {
            CaptureData data;
            data.present = true;
            data.data_pkt.stream_id = VRT_IFDATA_I14;
            data.data_pkt.samples = QVector<qint32>(1024, 0);
            data.context_pkt = {{"reflevel", -10.0}, {"latitude", latitude}, {"longitude", 13.4}};
            c->process_capture(1.0e9, 1.1e9, data);
        };
        // The first reading goes into the state at once and starts the interval that holds back
        // the next one.
        block(52.5);
        block(52.6); // waits for the interval's end
        // A recording's location arrives meanwhile (as opening one applies it).
        OptionMap recorded = c->state()->geolocation();
        // Starting from the state's current map changes the latitude alone, to a value far from
        // both blocks, so the final check shows which source won.
        recorded.insert("latitude", -33.9);
        c->apply_settings({{"geolocation", QVariant::fromValue(recorded)}});
        // Once the interval ends, the recording's location stands.
        auto* interval = c->findChild<QTimer*>("location_interval");
        QVERIFY(interval);
        // Waiting runs the event loop, so the timer can fire; checking earlier would pass even if
        // the held 52.6 were applied later.
        QTRY_VERIFY(!interval->isActive());
        QCOMPARE(c->state()->geolocation().value("latitude").toDouble(), -33.9);
    }
};

// qExec returns the number of failed tests, so zero means that all passed.
int run_processing_tests(int argc, char** argv) {
    TestProcessing t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_processing.moc"

// Recording spectra from the simulated analyzer through the real device library and playing the
// recording back.

#include "io_tests.h"
#include "support/sim_device.h"

#include "core/auto_mode.h"
#include "core/controller.h"
#include "io/recording_session.h"
#include "simulator.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int WAIT_MS = 15000;

// One spectrum as the controller sent it out, kept to compare with the file and with the playback.
struct Broadcast {
    QVector<double> freq;
    QVector<double> power;
};

// A simulator on a free loopback port, an analyzer connected to it and a controller with a
// recording session.
struct Rig {
    Rig() : sim(options()) {
        c.set_dialogs(&dialogs);
        session = RecordingSession::install(&c);
        // Connected in the constructor, so it runs before the handler that stop_after() adds
        // later: Qt calls slots in the order they were connected. That handler relies on the
        // current spectrum already being in the list.
        QObject::connect(&c, &SpecAController::capture_receive, &c,
                         [this](const SpecAStatePtr&, const QVector<double>& freq,
                                const DataPacket*, const QVector<double>& power, const UsableBins*,
                                const QVariant&) {
                             broadcasts.append({freq, power});
                         });
        QObject::connect(&c, &SpecAController::preset_in_progress, &c, [this] { ++presets; });
    }

    static SimulatorOptions options() {
        SimulatorOptions o;
        // The 2405 MHz tone lies inside the 2400 to 2420 MHz window that to_block() selects.
        o.scene.tones = {{2405e6, -30.0}};
        o.scene.spurs = {{3.3e6, -45.0}};
        return o;
    }

    bool attach() {
        dev = connect_to_simulator(sim, WAIT_MS, false);
        if (!dev)
            return false;
        c.set_device(dev);
        // The preset counter is not reset, so this waits only on the first attach of a rig.
        return QTest::qWaitFor([&] { return presets > 0; }, WAIT_MS);
    }

    // Block captures of a 20 MHz window (the automatic selection switches on its second
    // decision).
    bool to_block() {
        // Two settings changes on purpose, one for each decision: first 2400 to 2440 MHz around
        // 2420, then 2400 to 2420 MHz around 2410.
        for (double span : {40e6, 20e6})
            c.apply_settings({{"center", 2400e6 + span / 2},
                              {"span", span},
                              {"fstart", 2400e6},
                              {"fstop", 2400e6 + span}});
        return QTest::qWaitFor([&] { return c.state()->capturemode() == "Capture"; }, 2000);
    }

    // The count is a total since the rig was made, so callers pass the current size plus the
    // number of new spectra they want.
    bool wait_broadcasts(int count) {
        return QTest::qWaitFor([&] { return broadcasts.size() >= count; }, WAIT_MS);
    }

    // Members are destroyed in reverse order, so the controller goes before the dialogs it points
    // to and before the simulator.
    NrxSimulator sim;
    std::shared_ptr<NRX> dev;
    FakeDialogs dialogs;
    SpecAController c{nullptr, nullptr};
    RecordingSession* session = nullptr;
    QList<Broadcast> broadcasts;
    int presets = 0;
};

// Stops the recording from inside the broadcast of the `count`-th spectrum recorded, so the
// recording holds exactly the spectra broadcast while it ran.
void stop_after(Rig& rig, int count) {
    const int first = rig.broadcasts.size();
    // The handler must disconnect itself, but its connection handle exists only after connect()
    // returns. The shared pointer is captured first and filled afterwards, and the captured copy
    // keeps it alive once this function has returned.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&rig.c, &SpecAController::capture_receive, &rig.c,
                                   [&rig, first, count, connection] {
                                       // With 7 spectra already there and a count of 5, the
                                       // recording stops when the list reaches 12, so it covers
                                       // entries 7 to 11.
                                       if (rig.broadcasts.size() - first >= count) {
                                           rig.c.stop_csv_export();
                                           // Without this, each later broadcast would stop the
                                           // export again.
                                           QObject::disconnect(*connection);
                                       }
                                   });
}

} // namespace

// Each test builds its own Rig, so no controller or simulator state carries over. Only the
// temporary folder is shared, which is why each test uses its own file name.
class TestLiveRecording : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // What was broadcast while recording is what the recording plays back: spectra (to the
    // recorded two decimals), frequency axes, and the recorded pacing.
    void recording_plays_back_what_was_broadcast() {
        const QString path = m_dir.filePath("live.csv");
        // Declared outside the block so that it outlives the rig; the live controller and
        // simulator are gone before playback starts.
        QList<Broadcast> recorded;
        {
            Rig rig;
            QVERIFY(rig.attach());
            QVERIFY(rig.to_block());
            QVERIFY(rig.wait_broadcasts(rig.broadcasts.size() + 2));
            QVERIFY(rig.c.start_csv_export(path, "from the simulator"));
            // Taken right after the start, before the test returns to the event loop, so the first
            // recorded spectrum is the entry at this index.
            const int first = rig.broadcasts.size();
            stop_after(rig, 5);
            QVERIFY(QTest::qWaitFor([&] { return !rig.session->exporting(); }, WAIT_MS));
            recorded = rig.broadcasts.mid(first);
            rig.c.set_pause_capture_mode();
            QVERIFY(rig.dialogs.warnings.isEmpty());
        }
        // Also fails if another spectrum was broadcast between the stop and the copy, since mid()
        // takes everything to the end of the list.
        QCOMPARE(recorded.size(), 5);
        QVERIFY(QFile::exists(path + ".config"));
        const QByteArray bytes = read_bytes(path);
        QVERIFY(bytes.startsWith("!,version,2\n!,options,GPS\n!,comment,from the simulator\n"
                                 "!,device_id,"));
        QVERIFY(bytes.endsWith("\nEOF"));

        const RecordingTiming timing = CSVReader::detect_version_and_timing(path);
        QVERIFY(timing.gps);
        CSVReader reader(path, 2);
        // Five records have four gaps, hence the division by 4 below: stamps 1000 ms apart from
        // first to last mean a period of 250 ms. One millisecond is allowed for rounding.
        QList<qint64> stamps;
        for (int i = 0; i < recorded.size(); ++i) {
            const RecordingRecord r = reader.read();
            QVERIFY2(r.ok(), qPrintable(r.error));
            QCOMPARE(r.values.size(), recorded[i].power.size());
            QCOMPARE(r.properties.value("fstart").toDouble(), recorded[i].freq.first());
            QCOMPARE(r.properties.value("fstop").toDouble(), recorded[i].freq.last());
            // The first 23 characters end at the milliseconds: "2022-05-06 07:08:09.123456" is cut
            // to "2022-05-06 07:08:09.123", which the format can parse.
            const QDateTime at = QDateTime::fromString(
                r.properties.value("timestamp").toString().left(23), "yyyy-MM-dd HH:mm:ss.zzz");
            QVERIFY(at.isValid());
            stamps << at.toMSecsSinceEpoch();
        }
        // The pacing the recording gives playback is the time its records were taken apart.
        QVERIFY(std::abs(timing.period_ms - (stamps.last() - stamps.first()) / 4) <= 1);

        SpecAController player(nullptr, nullptr);
        FakeDialogs dialogs;
        player.set_dialogs(&dialogs);
        RecordingSession* session = RecordingSession::install(&player);
        // The spy is set up before playback starts, so that the first spectrum played is not
        // missed.
        QSignalSpy captures(&player, &SpecAController::capture_receive);
        player.set_device(nullptr, path);
        // One more than was recorded, so the step from the last record back to the first is
        // covered too.
        QVERIFY(QTest::qWaitFor([&] { return captures.size() >= recorded.size() + 1; }, WAIT_MS));
        player.set_pause_capture_mode();
        // A recorded period of up to 1400 ms is used as it is; a longer one is replaced by 800. So
        // 250 stays 250, and 2000 becomes 800.
        QCOMPARE(session->playback_timing(), timing.period_ms <= 1400 ? timing.period_ms : 800);
        QCOMPARE(player.dut()->properties()->model, QStringLiteral("Q7300X"));
        for (int i = 0; i <= recorded.size(); ++i) {
            // At i = 5 the remainder is 0, so the sixth spectrum played must equal the first one
            // recorded.
            const Broadcast& want = recorded[i % recorded.size()];
            const QVector<double> power = captures.at(i).at(3).value<QVector<double>>();
            const QVector<double> freq = captures.at(i).at(1).value<QVector<double>>();
            QCOMPARE(power.size(), want.power.size());
            QCOMPARE(freq.size(), want.freq.size());
            for (int k = 0; k < power.size(); ++k) {
                // Two decimals mean an error of at most half of 0.01: -45.678 is stored as -45.68,
                // which is 0.002 off. The tiny extra term absorbs floating-point noise.
                QVERIFY(std::abs(power[k] - want.power[k]) <= 0.005 + 1e-9);
                QVERIFY(std::abs(freq[k] - want.freq[k]) <=
                        1e-3 * std::abs(want.freq[1] - want.freq[0]));
            }
        }
        QVERIFY(dialogs.warnings.isEmpty());
    }

    // With spur mitigation each broadcast spectrum takes two captures; the recording holds only
    // the broadcast ones.
    void spur_mitigated_recording_holds_every_second_capture() {
        const QString path = m_dir.filePath("mitigated.csv");
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.to_block());
        rig.c.apply_app_options({{"spur_mitigation", true}});
        // Lets two spectra pass after the option change before the block count is taken.
        QVERIFY(rig.wait_broadcasts(rig.broadcasts.size() + 2));
        const qint64 blocks_before = rig.sim.blocks_served();
        QVERIFY(rig.c.start_csv_export(path, QString()));
        const int first = rig.broadcasts.size();
        stop_after(rig, 6);
        QVERIFY(QTest::qWaitFor([&] { return !rig.session->exporting(); }, WAIT_MS));
        // The count starts before the export does and ends after it. Six records therefore need at
        // least 2 * 6 - 1 = 11 blocks to pass the check at the end.
        const qint64 blocks = rig.sim.blocks_served() - blocks_before;
        const int broadcast = rig.broadcasts.size() - first;
        rig.c.set_pause_capture_mode();
        QCOMPARE(broadcast, 6);

        CSVReader reader(path, 2);
        int records = 0;
        QString first_stamp;
        for (;;) {
            const RecordingRecord r = reader.read();
            QVERIFY2(r.ok(), qPrintable(r.error));
            // The reader starts over after the last record, so the first timestamp coming round
            // again marks the end. The repeated record is left before it is counted.
            if (records > 0 && r.properties.value("timestamp").toString() == first_stamp)
                break;
            if (records == 0)
                first_stamp = r.properties.value("timestamp").toString();
            ++records;
            // Ends the loop if the first timestamp does not come back: a seventh counted record
            // fails the test.
            QVERIFY(records <= broadcast);
        }
        QCOMPARE(records, broadcast);
        // Two captures per recorded spectrum (the pair in flight at either end may add one).
        QVERIFY2(blocks >= 2 * records - 1, qPrintable(QString::number(blocks)));
    }

    // Choosing a recording that cannot be played keeps the analyzer attached and capturing.
    void unplayable_recording_keeps_the_live_analyzer() {
        const QString path = m_dir.filePath("damaged.csv");
        QVERIFY(write_bytes(path, "!,version,7\n,SH,1,2,1,2022-05-06 07:08:09.000000\n-1\n"));
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.wait_broadcasts(rig.broadcasts.size() + 1));
        // Created after attach(), so the device change of the first connection is not counted.
        QSignalSpy devices(&rig.c, &SpecAController::device_change);
        rig.dialogs.answer = path;
        // Has to come before play_data(). It also makes the warning compulsory, as Qt Test fails a
        // test whose expected message does not arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("recording not played"));
        rig.c.play_data();
        QCOMPARE(rig.dialogs.warnings.size(), 1);
        // The part before the first bar of the noted warning must be "Playback".
        QCOMPARE(rig.dialogs.warnings.at(0).section(QLatin1Char('|'), 0, 0),
                 QStringLiteral("Playback"));
        // Counted after the refusal, so the two spectra awaited next show that the analyzer is
        // still capturing.
        const int before = rig.broadcasts.size();
        QVERIFY(rig.wait_broadcasts(before + 2));
        rig.c.set_pause_capture_mode();
        QCOMPARE(devices.count(), 0);
        QCOMPARE(rig.c.dut(), rig.dev.get());
        QVERIFY(rig.dev->is_connected());
        QVERIFY(!rig.c.playing_from_file);
    }

private:
    // Removed with its files when the test object is destroyed, after the last test.
    QTemporaryDir m_dir;
};

int run_live_recording_tests(int argc, char** argv) {
    TestLiveRecording t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_live_recording.moc"

/*
 * Drives playback and recording of CSV spectrum files through a SpecAController that has a
 * RecordingSession installed and starts with no device. The helpers build recordings as bytes. A
 * playback test writes one into a temporary folder, hands its path to set_device or, through the
 * faked file question, to play_data, and then waits, because attachment and steps arrive later by
 * timer. Signal spies and the faked dialogs hold what the tests compare. Each test gets a new
 * controller, and many pause playback once they have seen enough, so that later steps cannot
 * disturb the checks.
 */
#include "io_tests.h"

#include "core/controller.h"
#include "io/recording_session.h"
#include "support/timers.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <limits>
#include <memory>

#include <sys/resource.h>

namespace {

// The device_id line names model Q7100X whatever the argument is; gps changes nothing but the
// options line. With gps false that line ends right after its comma, which is also how a recorder
// without a device writes it.
QByteArray header(bool gps) {
    return QByteArray("!,version,2\n!,options,") + (gps ? "GPS" : "") +
           "\n!,comment,No Comment\n!,device_id,Solvane,Q7100X,42,1.0\n"
           "data,mode,fstart,fstop,size,timestamp\n";
}

// Formats a time `ms` after a fixed UTC start. Qt formats milliseconds, so three zeros are
// appended to fill six fraction digits: 40 gives "2022-05-06 07:08:09.040000". The period a test
// expects comes from the difference between two such stamps.
QString stamp_at(int ms) {
    const QDateTime base(QDate(2022, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
    return base.addMSecs(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + "000";
}

QByteArray record(double fstart, double fstop, const QList<double>& values, int at_ms) {
    QByteArray out = QStringLiteral(",SH,%1,%2,%3,%4\n")
                         .arg(fstart, 0, 'f', 2)
                         .arg(fstop, 0, 'f', 2)
                         .arg(values.size())
                         .arg(stamp_at(at_ms))
                         .toUtf8();
    // The count in the heading is taken from the same list, so the two cannot disagree here.
    // version1_recording_plays writes its record by hand because there they do differ.
    for (double v : values)
        out += QByteArray::number(v, 'f', 2) + '\n';
    // The record ends in a line break, so a following record, property line or "EOF" starts on a
    // line of its own.
    return out;
}

// Three records, `period` ms apart.
QByteArray three_records(int period, bool gps = false) {
    // With a period of 40 the stamps lie at 0, 40 and 80 ms.
    QByteArray out = header(gps);
    if (gps)
        out += "!,geolocation,45.000000,-75.000000,70.000000,unknown,1.500000\n";
    // The records differ in window, number of points and values, so a test can tell from a capture
    // alone which record it came from, and a buffer kept from a longer record would show up.
    out += record(1.0e9, 1.1e9, {-10, -20, -30, -40}, 0);
    out += record(2.0e9, 2.2e9, {-50, -60}, period);
    out += record(3.0e9, 3.3e9, {-70, -80, -90}, 2 * period);
    return out + "EOF";
}

// Argument 3 of capture_receive carries the power values and argument 1 the frequencies. The index
// `i` must be below spy.count(), so callers wait for enough captures first.
QVector<double> power_of(const QSignalSpy& spy, int i) {
    return spy.at(i).at(3).value<QVector<double>>();
}
QVector<double> freq_of(const QSignalSpy& spy, int i) {
    return spy.at(i).at(1).value<QVector<double>>();
}

// Caps the size any file of this process may grow to while it lives, so writes beyond it fail
// the way they do on a full disk (the signal such a write raises is ignored meanwhile).
class FileSizeLimit {
public:
    // The limit is an absolute file size, not an allowance for further writing, so the caller adds
    // the present size of the file. The signal is ignored before the limit drops, as its default
    // action would end the test process.
    explicit FileSizeLimit(qint64 bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Lowering just the soft limit leaves the hard limit alone, so the destructor may raise
        // the soft one again without privileges.
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse: the old limit returns first, so no write can raise the signal after its
    // former handler is back.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another object's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    // What std::signal returned in the constructor, kept so the destructor can put it back.
    void (*m_handler)(int) = SIG_DFL;
};

} // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each one and around each
// row of a data-driven one. A slot whose name ends in _data fills the table for the slot of the
// same name without that ending.
class TestPlayback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A failure here makes Qt Test skip the tests of this class, which could not write their
        // recordings without the folder.
        QVERIFY(m_dir.isValid());
        // The spies keep signal arguments in QVariants, and power_of and freq_of unpack them as
        // this type.
        qRegisterMetaType<QVector<double>>();
    }
    void init() {
        // The dialogs object is shared by all tests, so texts and answers left by the previous one
        // must go before the new controller can add its own. An empty answer stands for a
        // cancelled file question.
        m_dialogs.warnings.clear();
        m_dialogs.file_questions.clear();
        m_dialogs.answer.clear();
        m_controller = std::make_unique<SpecAController>(nullptr, nullptr);
        m_controller->set_dialogs(&m_dialogs);
        m_session = RecordingSession::install(m_controller.get());
    }
    // Destroying the controller also ends the connections whose lambdas refer to local variables
    // of the finished test.
    void cleanup() { m_controller.reset(); }

    void play_data_asks_for_a_recording() {
        const QString path = m_dir.filePath("asked.csv");
        QVERIFY(write_bytes(path, three_records(40)));
        m_controller->play_data();
        // The fake stores each question as one text: title, start folder and filter, joined by
        // "|".
        QCOMPARE(m_dialogs.file_questions,
                 QStringList{" CSV File|" + m_controller->default_recordings_directory +
                             "| CSV File (*.csv)"});
        // Attachment is deferred, so a check straight after the cancelled question would prove
        // nothing. The wait gives a wrongly started playback time to show itself.
        QVERIFY(pass_timers(150));
        QVERIFY(!m_controller->playing_from_file);

        m_dialogs.answer = path;
        m_controller->play_data();
        QTRY_VERIFY(m_controller->playing_from_file);
        QCOMPARE(m_controller->playback_filename, path);
    }

    // The file has three records, so a fourth capture equal to the first proves that reading
    // starts again at the top.
    void plays_records_endlessly_with_their_frequencies() {
        const QString path = m_dir.filePath("three.csv");
        QVERIFY(write_bytes(path, three_records(40)));
        QSignalSpy devices(m_controller.get(), &SpecAController::device_change);
        QSignalSpy captures(m_controller.get(), &SpecAController::capture_receive);
        m_controller->set_device(nullptr, path);
        // set_device returns before the recording is attached; the device can be inspected once
        // device_change has been seen.
        QTRY_COMPARE(devices.count(), 1);

        const NRX* dut = m_controller->dut();
        // The pointer is tested first because the lines below dereference it.
        QVERIFY(dut && dut->is_bare());
        QCOMPARE(dut->properties()->model, QStringLiteral("Q7100X"));
        QVERIFY(dut->properties()->playback_mode);
        QVERIFY(!dut->properties()->SPECA_DEFAULTS.isEmpty());
        QCOMPARE(dut->device_id(), QStringLiteral("Solvane,Q7100X,42,1.0"));
        QCOMPARE(m_session->playback_timing(), 40);
        QCOMPARE(m_controller->app_options().value("data_source").toString(),
                 QStringLiteral("playback"));
        QCOMPARE(m_controller->app_options().value("file_name").toString(), path);
        QVERIFY(m_controller->state()->playback());

        QTRY_VERIFY_WITH_TIMEOUT(captures.count() >= 4, 10000);
        QCOMPARE(power_of(captures, 0), (QVector<double>{-10, -20, -30, -40}));
        QCOMPARE(power_of(captures, 1), (QVector<double>{-50, -60}));
        QCOMPARE(power_of(captures, 2), (QVector<double>{-70, -80, -90}));
        QCOMPARE(power_of(captures, 3), power_of(captures, 0));
        // Frequencies are spread evenly with both ends included, so four points have three gaps:
        // 1.1e9 - 1.0e9 divided by 3 is about 33.3 MHz per step. Two points are simply the two
        // ends.
        QCOMPARE(freq_of(captures, 0),
                 (QVector<double>{1.0e9, 1.0e9 + 0.1e9 / 3, 1.0e9 + 0.2e9 / 3, 1.1e9}));
        QCOMPARE(freq_of(captures, 1), (QVector<double>{2.0e9, 2.2e9}));
        // A recording holds finished spectra, so there is no raw packet to pass along, and the
        // last argument stays an invalid QVariant.
        QVERIFY(captures.at(0).at(2).value<const DataPacket*>() == nullptr);
        QVERIFY(!captures.at(0).at(5).isValid());
    }

    // The state follows every record: window, centre, span and RBW; the time stamp as recorded.
    void each_step_applies_the_record_window() {
        const QString path = m_dir.filePath("window.csv");
        QVERIFY(write_bytes(path, three_records(40)));
        // Set before the recording is attached, so the offset already applies to the first record:
        // -10 in the file is expected as -5 in the capture.
        m_controller->apply_plot_options({{"reference_offset_value", 5.0}});
        // What the state said as each record was broadcast: a later record may already have
        // arrived by the time the test looks.
        struct Seen {
            QVector<double> power;
            double fstart, fstop, center, span, rbw;
            QString stamp;
        };
        QList<Seen> seen;
        // The controller is also the context object, so the connection ends with it. The lambda
        // copies the values out of the state instead of keeping the state pointer.
        QObject::connect(m_controller.get(), &SpecAController::capture_receive, m_controller.get(),
                         [&](const SpecAStatePtr& s, const QVector<double>&, const DataPacket*,
                             const QVector<double>& power, const UsableBins*, const QVariant&) {
                             seen.append({power, s->fstart(), s->fstop(), s->center(), s->span(),
                                          s->rbw(), m_controller->time_stamp});
                         });
        m_controller->set_device(nullptr, path);
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 2, 10000);
        m_controller->set_pause_capture_mode();
        QCOMPARE(seen[0].power, (QVector<double>{-5, -15, -25, -35}));
        QCOMPARE(seen[0].fstart, 1.0e9);
        QCOMPARE(seen[0].fstop, 1.1e9);
        // Centre is the middle of the recorded window: (1.0e9 + 1.1e9) / 2 = 1.05e9.
        QCOMPARE(seen[0].center, 1.05e9);
        QCOMPARE(seen[0].span, 0.1e9);
        // RBW is the span divided by the number of points, not by the number of gaps: 100 MHz / 4
        // = 25 MHz. The second record gives 200 MHz / 2 = 100 MHz.
        QCOMPARE(seen[0].rbw, 0.1e9 / 4);
        QCOMPARE(seen[0].stamp, stamp_at(0));
        QCOMPARE(seen[1].fstart, 2.0e9);
        QCOMPARE(seen[1].fstop, 2.2e9);
        QCOMPARE(seen[1].rbw, 0.2e9 / 2);
        QCOMPARE(seen[1].stamp, stamp_at(40));
    }

    // Records follow each other at the recorded period: the times the captures arrive, not the
    // timer's setting, are what the operator sees.
    void recording_plays_at_its_recorded_pace() {
        constexpr int PERIOD_MS = 500;
        const QString path = m_dir.filePath("paced.csv");
        QVERIFY(write_bytes(path, three_records(PERIOD_MS)));
        QElapsedTimer clock;
        QList<qint64> arrivals;
        QObject::connect(m_controller.get(), &SpecAController::capture_receive, m_controller.get(),
                         [&] { arrivals.append(clock.elapsed()); });
        // Started before the attachment because the lambda reads it at the first capture. The
        // attachment delay falls into arrivals[0] alone and drops out of the differences.
        clock.start();
        m_controller->set_device(nullptr, path);
        // Four arrivals give three gaps to take the shortest from, the last of them across the
        // jump back to the first record.
        QTRY_VERIFY_WITH_TIMEOUT(arrivals.size() >= 4, 30000);
        m_controller->set_pause_capture_mode();
        qint64 shortest = std::numeric_limits<qint64>::max();
        for (int i = 1; i < arrivals.size(); ++i)
            shortest = std::min(shortest, arrivals[i] - arrivals[i - 1]);
        // A step never comes early (the step timer is precise; 5 % leaves room for the clock's
        // own granularity); a loaded machine only delays some steps, so the quickest of three
        // still lies near the period.
        QVERIFY2(shortest >= PERIOD_MS * 95 / 100, qPrintable(QString::number(shortest)));
        QVERIFY2(shortest <= 2 * PERIOD_MS, qPrintable(QString::number(shortest)));
    }

    // Paused, the chain stops; each start takes exactly one record.
    void pause_and_single_steps() {
        const QString path = m_dir.filePath("pause.csv");
        QVERIFY(write_bytes(path, three_records(30)));
        QSignalSpy captures(m_controller.get(), &SpecAController::capture_receive);
        m_controller->set_device(nullptr, path);
        QTRY_VERIFY(m_controller->playing_from_file);
        // Steps come 30 ms apart from 100 ms after the attachment, and this test may see the
        // attachment late on a loaded machine: counted at the pause, the step already due still
        // runs and no other follows.
        const int at_pause = captures.count();
        m_controller->set_pause_capture_mode();
        // At 30 ms per step, a chain that had not stopped would deliver about eight more records
        // in this time.
        QVERIFY(pass_timers(250));
        const int settled = captures.count();
        QVERIFY2(
            settled <= at_pause + 1,
            qPrintable(QStringLiteral("%1 at the pause, %2 after").arg(at_pause).arg(settled)));
        m_controller->start_capture(true);
        // Compared without running the event loop in between, so the single step must broadcast
        // its record inside start_capture.
        QCOMPARE(captures.count(), settled + 1);
        // Five recorded periods long: a single step must not set the chain going again.
        QVERIFY(pass_timers(150));
        QCOMPARE(captures.count(), settled + 1);
    }

    // The period is read from the time stamps. Rows 500 and 1400 are used as they are, while 2000
    // gives 800, so a long period is neither kept nor cut to the nearest accepted one. A single
    // record has no second stamp to measure against and gets 100.
    void recorded_period_sets_the_pacing_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("timing");
        QTest::addColumn<QString>("model");
        QTest::newRow("500 ms") << three_records(500) << 500 << "Q7100X";
        QTest::newRow("1400 ms") << three_records(1400) << 1400 << "Q7100X";
        // The GPS header still says Q7100X in its device_id, yet the expected model is Q7300X.
        QTest::newRow("2 s") << three_records(2000, true) << 800 << "Q7300X";
        QTest::newRow("one record")
            << header(false) + record(1e9, 2e9, {1}, 0) + "EOF" << 100 << "Q7100X";
    }
    void recorded_period_sets_the_pacing() {
        QFETCH(QByteArray, contents);
        QFETCH(int, timing);
        QFETCH(QString, model);
        const QString path = m_dir.filePath("period.csv");
        QVERIFY(write_bytes(path, contents));
        QSignalSpy devices(m_controller.get(), &SpecAController::device_change);
        m_controller->set_device(nullptr, path);
        QTRY_COMPARE(devices.count(), 1);
        // Pausing must leave the pacing value alone, as it is read afterwards.
        m_controller->set_pause_capture_mode();
        QCOMPARE(m_session->playback_timing(), timing);
        QCOMPARE(m_controller->dut()->properties()->model, model);
    }

    void gps_recording_sets_the_position() {
        const QString path = m_dir.filePath("gps.csv");
        QVERIFY(write_bytes(path, three_records(40, true)));
        QSignalSpy captures(m_controller.get(), &SpecAController::capture_receive);
        m_controller->set_device(nullptr, path);
        QTRY_VERIFY_WITH_TIMEOUT(captures.count() >= 1, 10000);
        m_controller->set_pause_capture_mode();
        const OptionMap geo = m_controller->state()->geolocation();
        // The geolocation line has five fields and all five keys exist. The one recorded as
        // "unknown" is present in the count but reads back as an invalid value.
        QCOMPARE(geo.size(), 5);
        QCOMPARE(geo.value("latitude").toDouble(), 45.0);
        QCOMPARE(geo.value("track").toDouble(), 1.5);
        QVERIFY(!geo.value("speedoverground").isValid());
    }

    void version1_recording_plays() {
        const QString path = m_dir.filePath("old.csv");
        // The older layout has no "!" lines: a comment, the device, a column line and then
        // records. Its heading says 3 although two values follow, and exactly those two are
        // expected.
        QVERIFY(write_bytes(path, "comment\nSolvane,Q7100X,1,0.1\nh\n"
                                  ",SH,1000000.00,2000000.00,3,2020-01-01 00:00:00.000000\n"
                                  "-1.00\n-2.00\nEOF"));
        QSignalSpy captures(m_controller.get(), &SpecAController::capture_receive);
        m_controller->set_device(nullptr, path);
        // With one record in the file, the second capture comes from the second pass, so this
        // covers the restart as well.
        QTRY_VERIFY_WITH_TIMEOUT(captures.count() >= 2, 10000);
        QCOMPARE(power_of(captures, 1), (QVector<double>{-1, -2}));
        QCOMPARE(m_controller->dut()->device_id(), QStringLiteral("Solvane,Q7100X,1,0.1"));
    }

    void bad_recordings_stop_with_a_message_data() {
        // The captures column is the number of records broadcast before the fault is met. In the
        // first row the bad line stands behind a good record, so that record still plays and the
        // one after the bad line does not.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("captures");
        QTest::newRow("unknown property")
            << header(false) + record(1e9, 2e9, {1}, 0) + "!,colour,red\n" +
                   record(1e9, 2e9, {1}, 100) + "EOF"
            << "Unrecognized property: colour" << 1;
        QTest::newRow("no record at all") << header(false) + "EOF"
                                          << "The recording holds no complete spectrum record" << 0;
        QTest::newRow("unknown property in header")
            << QByteArray("!,version,2\n!,speed,1\n") + record(1e9, 2e9, {1}, 0)
            << "Unrecognized property: speed" << 0;
        QTest::newRow("version 7") << QByteArray("!,version,7\n") + record(1e9, 2e9, {1}, 0)
                                   << "Recording version 7 is not supported" << 0;
    }
    void bad_recordings_stop_with_a_message() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, message);
        QFETCH(int, captures);
        const QString path = m_dir.filePath("bad.csv");
        QVERIFY(write_bytes(path, contents));
        QSignalSpy spy(m_controller.get(), &SpecAController::capture_receive);
        // The pattern allows for both moments of failure: while playing, or before playing has
        // begun.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("playback stopped|recording not played"));
        m_controller->set_device(nullptr, path);
        QTRY_COMPARE(m_dialogs.warnings.size(), 1);
        QCOMPARE(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 0, 0),
                 QStringLiteral("Playback"));
        // Takes all that follows the first "|", so a message that itself contained one would still
        // be compared whole.
        QCOMPARE(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 1), message);
        QVERIFY(pass_timers(200));
        QCOMPARE(spy.count(), captures);
        // After the stop, even an explicit single step must neither broadcast a record nor repeat
        // the warning.
        m_controller->start_capture(true);
        QCOMPARE(spy.count(), captures);
        QCOMPARE(m_dialogs.warnings.size(), 1);
    }

    // The companion settings file is restored and playback stays flagged; loading it sends the
    // (bare) device nothing.
    void companion_settings_are_restored() {
        const QString path = m_dir.filePath("with_config.csv");
        QVERIFY(write_bytes(path, three_records(40)));
        {
            // A second controller writes the companion and is gone before playback starts, so the
            // values checked below can only have come through the file. It was not playing
            // anything, which is why the playback flag is checked after the restore.
            SpecAController other(nullptr, nullptr);
            RecordingSession::install(&other);
            other.apply_plot_options({{"ref_level", -42.0}});
            other.apply_marker_options(2, {"enabled"}, {true});
            QVERIFY(other.save_recording_app_state(path));
        }
        QSignalSpy devices(m_controller.get(), &SpecAController::device_change);
        m_controller->set_device(nullptr, path);
        QTRY_COMPARE(devices.count(), 1);
        m_controller->set_pause_capture_mode();
        QCOMPARE(m_controller->plot_options().value("ref_level").toDouble(), -42.0);
        QVERIFY(m_controller->marker_options().value(2).value("enabled").toBool());
        QVERIFY(m_controller->state()->playback());
        QVERIFY(m_dialogs.warnings.isEmpty());
    }

    void attaching_another_recording_replaces_the_reader() {
        const QString first = m_dir.filePath("first.csv");
        const QString second = m_dir.filePath("second.csv");
        QVERIFY(write_bytes(first, three_records(40)));
        QVERIFY(write_bytes(second, header(false) + record(5e9, 6e9, {-1, -2}, 0) + "EOF"));
        QSignalSpy captures(m_controller.get(), &SpecAController::capture_receive);
        m_controller->set_device(nullptr, first);
        QTRY_VERIFY_WITH_TIMEOUT(captures.count() >= 1, 10000);
        m_controller->set_device(nullptr, second);
        // The flag drops inside set_device, ahead of the new attachment; waiting for the flag
        // alone could not tell the first recording from the second.
        QVERIFY(!m_controller->playing_from_file);
        QTRY_COMPARE(m_controller->playback_filename, second);
        // Captures of the first recording are dropped here. From the moment the new file name is
        // set, each capture must carry the second file's values.
        captures.clear();
        QTRY_VERIFY_WITH_TIMEOUT(captures.count() >= 2, 10000);
        for (int i = 0; i < captures.count(); ++i)
            QCOMPARE(power_of(captures, i), (QVector<double>{-1, -2}));
    }

    void recording_that_cannot_be_created() {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot create recording"));
        // The folder "none" does not exist, so the file cannot be opened. The session must not
        // count as exporting, and no companion may be left behind.
        QVERIFY(!m_controller->start_csv_export(m_dir.filePath("none/x.csv"), "c"));
        QVERIFY(!m_session->exporting());
        QCOMPARE(m_dialogs.warnings.size(), 1);
        QCOMPARE(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 0, 0),
                 QStringLiteral("Recording"));
        QVERIFY(!QFile::exists(m_dir.filePath("none/x.csv.config")));
    }

    // A recording whose file stops taking data (a full disk) ends with a warning instead of
    // carrying on as if it were still recording.
    void write_failure_stops_the_recording() {
        const QString path = m_dir.filePath("full.csv");
        QVERIFY(m_controller->start_csv_export(path, ""));
        // Sets the state's recording flag, which starting the export by itself is not relied on to
        // do here; the failure has to clear it again.
        m_controller->apply_settings({{"recording", true}});
        QVERIFY(m_controller->state()->recording());
        {
            // The file may grow by a little, less than one record.
            const FileSizeLimit limit(QFileInfo(path).size() + 40);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("writing the recording failed"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("recording stopped"));
            // With two decimals, a hundred values of -50.00 take 7 bytes each with their line
            // break, about 700 bytes against the 40 allowed. The limit covers the whole process,
            // so the block ends before the checks.
            m_session->write_data("SH", 1e9, 2e9, QVector<double>(100, -50.0));
        }
        QVERIFY(!m_session->exporting());
        QVERIFY(!m_controller->state()->recording());
        QCOMPARE(m_dialogs.warnings.size(), 1);
        QCOMPARE(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 0, 0),
                 QStringLiteral("Recording"));
        QVERIFY2(m_dialogs.warnings.at(0)
                     .section(QLatin1Char('|'), 1)
                     .startsWith("The recording was stopped: writing to " + path + " failed"),
                 qPrintable(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 1)));
        // Later spectra are not written anywhere and warn no more.
        m_session->write_data("SH", 1e9, 2e9, {-1.0});
        QCOMPARE(m_dialogs.warnings.size(), 1);
    }

    // Checked before the source is replaced: a file that cannot be played leaves everything
    // (here: no source at all) as it was and says why.
    void unplayable_choice_is_refused_before_detaching() {
        const QString path = m_dir.filePath("v7.csv");
        QVERIFY(write_bytes(path, QByteArray("!,version,7\n") + record(1e9, 2e9, {1}, 0)));
        m_dialogs.answer = path;
        QSignalSpy devices(m_controller.get(), &SpecAController::device_change);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("recording not played"));
        m_controller->play_data();
        // Checked straight after play_data, without waiting: the refusal comes from within the
        // call and not from a later timer.
        QCOMPARE(m_dialogs.warnings.size(), 1);
        QCOMPARE(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 0, 0),
                 QStringLiteral("Playback"));
        QCOMPARE(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 1),
                 QStringLiteral("Recording version 7 is not supported"));
        // Long enough for a deferred attachment to appear, had one been scheduled in spite of the
        // warning.
        QVERIFY(pass_timers(200));
        QCOMPARE(devices.count(), 0);
        QVERIFY(!m_controller->playing_from_file);
    }

    void recording_writes_its_companion() {
        const QString path = m_dir.filePath("companion.csv");
        QVERIFY(m_controller->start_csv_export(path, ""));
        QVERIFY(m_session->exporting());
        // The companion is written when the recording starts, before the first spectrum.
        QVERIFY(QFile::exists(path + ".config"));
        m_session->write_data("SH", 1e9, 2e9, {-1.0});
        m_controller->stop_csv_export();
        QVERIFY(!m_session->exporting());
        // Read after the stop because "EOF" is added when the recording is closed. With no device
        // attached the header has empty options and an unknown device, and an empty comment is
        // replaced by "No Comment".
        const QByteArray bytes = read_bytes(path);
        QVERIFY(bytes.startsWith("!,version,2\n!,options,\n!,comment,No Comment\n"
                                 "!,device_id,unknown\n"));
        QVERIFY(bytes.endsWith("\n-1.00\nEOF"));
    }

private:
    // Shared by all tests of the class, so each uses file names of its own; the rows of a
    // data-driven test write the same name anew.
    QTemporaryDir m_dir;
    FakeDialogs m_dialogs;
    // Declared after the dialogs it points to, so it would be destroyed before them even if
    // cleanup had not run.
    std::unique_ptr<SpecAController> m_controller;
    // Set anew by init for each controller and not cleared by cleanup, so it must not be used
    // between two tests.
    RecordingSession* m_session = nullptr;
};

// Returns the result of qExec, which is 0 when all tests passed.
int run_playback_tests(int argc, char** argv) {
    TestPlayback t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_playback.moc"

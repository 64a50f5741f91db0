// A settings load and a chosen recording never change the source behind the operator's back:
// live or playback follows what is attached, keys a file lacks keep their values, and a recording
// without a record to show does not cost the attached analyzer.

#include "io_tests.h"

#include "core/controller.h"
#include "io/data_export.h"
#include "io/recording_session.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Four comma-separated fields, the same form as the identity in the recordings written below, but
// with other values throughout, so the analyzer and a recording never share an identity.
const QString LIVE_ID = QStringLiteral("Solvane,Q7300X,700123,1.2.0");

} // namespace

// Each case builds its own controller, while the temporary directory lasts for the whole run, so
// the cases give their files distinct names.
class TestSourceFollowsAttachment : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeDialogs m_dialogs;

    // A controller with its recordings installed and a bare analyzer attached as the live source.
    std::unique_ptr<SpecAController> live(std::shared_ptr<NRX>* device = nullptr) {
        auto c = std::make_unique<SpecAController>(nullptr, nullptr);
        c->set_dialogs(&m_dialogs);
        RecordingSession::install(c.get());
        auto dev = std::make_shared<NRX>(Q7300XProperties(), LIVE_ID);
        c->set_device(dev);
        // The controller may take up the device only after set_device returns, so this waits up to
        // 5 s for it. QVERIFY cannot be used here because it returns no value; a null result tells
        // the caller, which has to check it.
        if (!QTest::qWaitFor([&] { return c->dut() == dev.get(); }, 5000))
            return nullptr;
        c->set_pause_capture_mode();
        if (device)
            *device = dev;
        return c;
    }

    // Writes the given number of identical flat sweeps, 101 points at -90 from 2.39 to 2.41 GHz.
    // With 0 the loop writes no sweep and the file has no spectrum record.
    QString recording(const QString& name, int records) {
        const QString path = m_dir.filePath(name);
        CSVWriter writer(path, "Maker,Q7100X,REC1,3.1");
        for (int i = 0; i < records; ++i)
            writer.write_data("SH", 2.39e9, 2.41e9, QVector<double>(101, -90.0));
        writer.close();
        return path;
    }

private slots:
    // Drops the warnings and the dialog answer left by the previous case. Assigning to the member
    // keeps its address, which the controllers are given.
    void init() { m_dialogs = FakeDialogs(); }

    void settings_saved_during_playback_load_into_a_live_session() {
        const QString config = m_dir.filePath("from_playback.config");
        {
            // The inner scope destroys the playing controller before the live one is built, so
            // only the config file carries anything over.
            SpecAController player(nullptr, nullptr);
            player.set_dialogs(&m_dialogs);
            RecordingSession::install(&player);
            QVERIFY(player.set_device(nullptr, recording("played.csv", 3)));
            QTRY_VERIFY(player.playing_from_file);
            player.set_pause_capture_mode();
            QVERIFY(player.save_settings(config));
        }
        // Proves that the file really asks for playback; without this the checks after the load
        // could pass for the wrong reason.
        QVERIFY(read_bytes(config).contains("\nplayback = True\n"));
        QVERIFY(read_bytes(config).contains("\ndata_source = playback\n"));

        auto c = live();
        QVERIFY(c);
        // The second pass loads on top of whatever the first load left behind, so a source that
        // flips only on a repeated load is caught too.
        for (int load = 0; load < 2; ++load) {
            QVERIFY(c->load_settings(config));
            QVERIFY(!c->state()->playback());
            QCOMPARE(c->app_options().value("data_source").toString(), QString("dut"));
            QVERIFY(!c->playing_from_file);
        }
        QVERIFY(m_dialogs.warnings.isEmpty());
    }

    void a_load_keeps_what_the_file_does_not_hold() {
        auto c = live();
        QVERIFY(c);
        const QString config = m_dir.filePath("plain.config");
        QVERIFY(c->save_settings(config));
        const QDateTime until = QDateTime::currentDateTime().addSecs(600);
        // Applied after the save, so the file cannot hold these values: finding them after the
        // load means the load left them alone.
        c->apply_settings({{"save_time_limited", true},
                           {"save_until", until},
                           {"expectedIQformat", QString("I14Q14")},
                           {"recording", true}});
        QVERIFY(c->load_settings(config));
        const SpecAStatePtr s = c->state();
        QVERIFY(s->save_time_limited());
        QCOMPARE(s->save_until().toDateTime(), until);
        QCOMPARE(s->expectedIQformat(), QString("I14Q14"));
        // The file was saved while nothing was being written; the recording going on stays on.
        QVERIFY(s->recording());
    }

    void recording_without_a_complete_record_keeps_the_analyzer() {
        std::shared_ptr<NRX> dev;
        auto c = live(&dev);
        QVERIFY(c);
        const QString empty = recording("empty.csv", 0);
        const QString cut = m_dir.filePath("cut.csv");
        QVERIFY(write_bytes(cut, read_bytes(recording("one.csv", 1)).left(300)));
        // Created once the analyzer is attached, so it counts only device changes caused by the
        // refused recordings; the count must stay 0.
        QSignalSpy devices(c.get(), &SpecAController::device_change);
        for (const QString& file : {empty, cut}) {
            m_dialogs.warnings.clear();
            // Has to be set before the call that logs. Qt Test also fails the case if the expected
            // message never comes.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("recording not played"));
            QVERIFY(!c->set_device(nullptr, file));
            QCOMPARE(m_dialogs.warnings.size(), 1);
            // The fake keeps a warning as title, bar, text: section 0 is the title and everything
            // from section 1 on is the text.
            QCOMPARE(m_dialogs.warnings.first().section(QLatin1Char('|'), 0, 0),
                     QString("Playback"));
            QCOMPARE(m_dialogs.warnings.first().section(QLatin1Char('|'), 1),
                     QString("The recording holds no complete spectrum record"));
        }
        // Choosing one through the dialog is refused the same way.
        m_dialogs.answer = empty;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("recording not played"));
        c->play_data();
        // The list was last cleared before cut.csv, so it holds that file's warning and the one
        // from the dialog.
        QCOMPARE(m_dialogs.warnings.size(), 2);
        QCOMPARE(devices.count(), 0);
        QCOMPARE(c->dut(), dev.get());
        QVERIFY(!c->playing_from_file);
        QCOMPARE(c->app_options().value("data_source").toString(), QString("dut"));
    }
};

int run_source_tests(int argc, char** argv) {
    TestSourceFollowsAttachment t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_source_follows_attachment.moc"

// The save panel in the real window against a simulated analyzer: recordings made from its
// buttons, the time limit and the count on the read-out, the folder and file-name rules, files
// that cannot be made, and a recording played back onto the plot.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"
#include "support/timers.h"

#include "core/controller.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "io/data_export.h"
#include "simulator.h"
#include "tools/gui_controls.h"
#include "tools/save_controls.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Upper bound for each wait in milliseconds. The waits return as soon as their condition holds, so
// a larger value only delays a failing run.
constexpr int WAIT_MS = 15000;

// Gives bare file names, sorted. The pattern must match the whole name, so the ".csv.config" file
// beside a recording is not counted. A folder that does not exist gives an empty list.
QStringList recordings_in(const QString& folder) {
    return QDir(folder).entryList({"*.csv"}, QDir::Files, QDir::Name);
}

// A file that cannot be opened gives an empty list. Splitting keeps an empty piece after a final
// line break, so a check that the last line is "EOF" also checks that nothing follows it, not even
// a newline.
QStringList file_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n');
}

} // namespace

// One simulator and one window serve all cases, which run in the order they are declared and
// inherit each other's folder, limit and labels. The case that checks the starting defaults
// therefore has to come first, and the others put back what a later case needs.
class TestSavePanel : public QObject {
    Q_OBJECT

    std::unique_ptr<NrxSimulator> sim;
    // The window is given the address of dialogs, which is declared later and so would be
    // destroyed earlier. cleanupTestCase resets the window by hand while dialogs still exists.
    std::unique_ptr<MainWindow> window;
    FakeDialogs dialogs{FakeDialogs::Every};
    // Borrowed from the window, as panel is: null until initTestCase fills them in, and not to be
    // used once the window is reset.
    SpecAController* c = nullptr;
    SaveControls* panel = nullptr;
    QTemporaryDir tmp;
    // Total since the start, never reset; wait_captures measures from its current value.
    // last_power holds the powers of the capture counted last, live or played.
    int captures = 0;
    QVector<double> last_power;

    // Searches below the panel at any depth. The result is null if the object name or the type
    // differs, so the names used here must be kept in step with those the panel sets.
    template <class T> T* child(const char* name) const {
        return panel->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* save_button() const { return child<QPushButton>("save_data_button"); }
    QPushButton* save_as_button() const { return child<QPushButton>("save_as_button"); }
    QString readout() const { return child<QLabel>("save_time")->text(); }
    // Counts from the moment of the call: with 7 captures so far and more = 2 it waits for the
    // 9th. The captures arrive because qWaitFor keeps the event loop running.
    bool wait_captures(int more) {
        const int target = captures + more;
        return QTest::qWaitFor([&] { return captures >= target; }, WAIT_MS);
    }
    // The panel at rest: nothing recording and every control free.
    void verify_idle() {
        // A failing check in here leaves only this helper; the failure is recorded, but the
        // calling case carries on with its next line.
        QVERIFY(!c->state()->recording());
        // Compared with the recording label rather than a fixed one, because the resting text of
        // the "Save As" button is not the same before and after a recording.
        QVERIFY(save_button()->text() != "Stop Saving");
        QVERIFY(save_as_button()->text() != "Stop Saving");
        QVERIFY(save_button()->isEnabled());
        QVERIFY(save_as_button()->isEnabled());
        QCOMPARE(readout(), QString(" "));
        QVERIFY(child<QCheckBox>("save_time_limited")->isEnabled());
        QVERIFY(child<QSpinBox>("save_seconds")->isEnabled());
    }
    // Points the folder button at folder.
    void choose_folder(const QString& folder) {
        // The answer has to be queued first, since the question is asked while the click is being
        // handled.
        dialogs.folders << folder;
        QTest::mouseClick(child<QPushButton>("save_folder_button"), Qt::LeftButton);
    }
    void set_limit(bool on, int seconds) {
        auto* box = child<QCheckBox>("save_time_limited");
        // A click toggles the box, so it is made only when the state differs. It is aimed near the
        // left edge, at the indicator, because the middle of a wide check box can lie outside the
        // part that reacts.
        if (box->isChecked() != on)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        child<QSpinBox>("save_seconds")->setValue(seconds);
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        sim = std::make_unique<NrxSimulator>(SimulatorOptions());
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
        window = std::make_unique<MainWindow>(sim->address(), QString(), false, false, qApp);
        window->set_dialogs(&dialogs);
        c = window->controller();
        // Connected before the event loop runs, so that the first capture is counted too. The
        // connection ends when the controller is destroyed with the window, and this object
        // outlives both.
        connect(c, &SpecAController::capture_receive,
                [this](const SpecAStatePtr&, const QVector<double>&, const DataPacket*,
                       const QVector<double>& p, const UsableBins*, const QVariant&) {
                    ++captures;
                    last_power = p;
                });
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        // wait() succeeds only for a signal that arrives while it is waiting; the signal's first
        // argument then tells whether the connection was made.
        QVERIFY(finished.wait(WAIT_MS));
        QVERIFY(finished.first().first().toBool());
        QVERIFY(wait_captures(1));
        GUIControls* column = window->main_panel()->gui_controls();
        QTest::mouseClick(column->selector_button("Save Data"), Qt::LeftButton);
        panel = qobject_cast<SaveControls*>(column->panel("save_control"));
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
    }

    void init() {
        // Runs before every case and every data row, so a check such as "exactly one warning"
        // counts from here.
        dialogs.clear();
        // A case may leave capturing paused, even by failing halfway; the next one still starts
        // with live captures.
        if (c->capture_status() != "continuous") {
            c->set_continuous_capture_mode();
            c->start_capture();
        }
    }

    void cleanupTestCase() {
        // Still null if initTestCase failed before the window was made, as this function runs even
        // then. The window goes before the simulator it is connected to.
        if (c)
            c->set_pause_capture_mode();
        window.reset();
        sim.reset();
    }

    void starts_idle_in_the_recordings_folder() {
        QCOMPARE(panel->recordings_folder(), c->default_recordings_directory);
        QCOMPARE(child<QLineEdit>("save_folder")->text(), c->default_recordings_directory);
        QCOMPARE(save_button()->text(), QString("Save Data"));
        // Holds only until a recording has been made; afterwards the resting label is "Save Data
        // As".
        QCOMPARE(save_as_button()->text(), QString("Save As ..."));
        QVERIFY(child<QCheckBox>("save_time_limited")->isChecked());
        QCOMPARE(child<QSpinBox>("save_seconds")->value(), 10);
        QCOMPARE(child<QSpinBox>("save_seconds")->maximum(), 86400);
        verify_idle();
    }

    void file_names_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("name");
        QTest::newRow("suffix") << "roof"
                                << "csv-2024-03-05-142501_roof.csv";
        QTest::newRow("no suffix") << ""
                                   << "csv-2024-03-05-142501.csv";
    }
    void file_names() {
        QFETCH(QString, suffix);
        QFETCH(QString, name);
        // Month, day and second have one digit each, so the expected names also show the zero
        // padding: 3, 5 and 1 become 03, 05 and 01.
        const QDateTime when(QDate(2024, 3, 5), QTime(14, 25, 1));
        QCOMPARE(SaveControls::file_name(when, suffix), name);
    }

    // Two recordings started within the same second get different files.
    void a_taken_name_gets_a_number() {
        QTemporaryDir dir;
        const QString name = "csv-2024-03-05-142501_roof.csv";
        // A free name comes back unchanged. The first round of the loop expects the same answer
        // again, so asking for a path does not reserve it.
        QCOMPARE(SaveControls::unused_path(dir.path(), name), dir.filePath(name));
        for (const QString& expected : {name, QString("csv-2024-03-05-142501_roof (2).csv"),
                                        QString("csv-2024-03-05-142501_roof (3).csv")}) {
            const QString path = SaveControls::unused_path(dir.path(), name);
            QCOMPARE(path, dir.filePath(expected));
            QFile file(path);
            // Opening for writing creates the file, which makes this name taken for the next
            // round: first the plain name, then (2), then (3).
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    // A folder that does not exist yet is made; the recording ends by its time limit, the panel
    // returns to rest by itself, and the file plays back onto the plot.
    void time_limited_recording_stops_and_plays_back() {
        // Neither "new" nor "recordings" exists yet, so two levels have to be made.
        const QString folder = tmp.filePath("new/recordings");
        choose_folder(folder);
        // The fake dialog notes a question as fields joined by "|", the title first. value(0)
        // gives an empty string if nothing was asked, so the comparison fails instead of crashing.
        QCOMPARE(dialogs.folder_questions.value(0).section('|', 0, 0), QString("Select Directory"));
        QCOMPARE(child<QLineEdit>("save_folder")->text(), folder);
        QCOMPARE(c->app_options().value("directory").toString(), folder);
        set_limit(true, 1);
        child<QPlainTextEdit>("save_comment")->setPlainText("roof antenna, east");
        child<QLineEdit>("save_suffix")->setText("roof");

        QTest::mouseClick(save_button(), Qt::LeftButton);
        QVERIFY(dialogs.warnings.isEmpty());
        QVERIFY(c->state()->recording());
        QCOMPARE(save_button()->text(), QString("Stop Saving"));
        QVERIFY(!save_as_button()->isEnabled());
        QVERIFY(!child<QCheckBox>("save_time_limited")->isEnabled());
        QVERIFY(!child<QSpinBox>("save_seconds")->isEnabled());
        QVERIFY(readout().startsWith("Remaining time (seconds): "));
        QVERIFY(c->state()->save_until().toDateTime().isValid());

        // Nothing is clicked here: the limit of one second has to end the recording while captures
        // keep arriving.
        QTRY_VERIFY_WITH_TIMEOUT(!c->state()->recording(), WAIT_MS);
        verify_idle();
        QCOMPARE(save_button()->text(), QString("Save Data"));
        QCOMPARE(save_as_button()->text(), QString("Save Data As"));

        const QStringList files = recordings_in(folder);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().startsWith("csv-") && files.first().endsWith("_roof.csv"),
                 qPrintable(files.first()));
        const QString path = QDir(folder).filePath(files.first());
        QVERIFY(QFileInfo::exists(path + ".config"));
        const QStringList lines = file_lines(path);
        // The comment's own comma is written as it is, without quotes. value(2) is empty for a
        // shorter file.
        QCOMPARE(lines.value(2), QString("!,comment,roof antenna, east"));
        QCOMPARE(lines.last(), QString("EOF"));

        // Every record of the file, to find the played ones among them.
        const RecordingTiming timing = CSVReader::detect_version_and_timing(path);
        QVERIFY(timing.error.isEmpty());
        QList<QVector<double>> records;
        {
            CSVReader reader(path, timing.version);
            // The first record coming round again marks the end of the file: reading A, B, C, A
            // keeps A, B and C. Exact equality works because the same text is parsed both times.
            // The count of 200 bounds the loop.
            for (int i = 0; i < 200; ++i) {
                const RecordingRecord record = reader.read();
                QVERIFY(record.ok());
                if (!records.isEmpty() && record.values == records.first())
                    break;
                records << record.values;
            }
        }
        QVERIFY(!records.isEmpty());

        dialogs.answers << path;
        QTest::mouseClick(window->main_panel()->gui_controls()->selector_button("Load Data"),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(c->playing_from_file, WAIT_MS);
        QVERIFY(wait_captures(2));
        QVERIFY(records.contains(last_power));
        Trace* live = window->main_panel()->plot()->traces().at(0);
        // Playback goes on while this waits, so both sides keep changing; the check passes once
        // the plot has caught up with the latest capture.
        QTRY_COMPARE_WITH_TIMEOUT(live->data(), last_power, WAIT_MS);
        QVERIFY(records.contains(live->data()));
        // A played recording cannot be recorded again: the panel waits for a live analyzer.
        QVERIFY(!save_button()->isEnabled());
        QVERIFY(!window->findChild<QWidget*>("save_controls")->isEnabled());

        // Back to the analyzer for the cases that follow.
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        window->open_device(sim->address(), true);
        QVERIFY(finished.wait(WAIT_MS));
        QVERIFY(finished.first().first().toBool());
        QVERIFY(!c->playing_from_file);
        QVERIFY(wait_captures(1));
        QVERIFY(save_button()->isEnabled());
        // Selects the save panel again after the click on "Load Data", as the later cases click
        // its controls.
        QTest::mouseClick(window->main_panel()->gui_controls()->selector_button("Save Data"),
                          Qt::LeftButton);
    }

    // The read-out counts on its own clock, with nothing else happening, and stops at zero.
    void countdown_runs_by_itself_and_stops_at_zero() {
        choose_folder(tmp.filePath("count"));
        set_limit(true, 2);
        // Nothing is captured, so nothing but the panel's own clock can move the read-out (and
        // the controller cannot end the recording either).
        c->set_pause_capture_mode();
        // Leaves time for a capture already under way to finish before the recording starts.
        QVERIFY(pass_timers(200));
        QTest::mouseClick(save_button(), Qt::LeftButton);
        QCOMPARE(readout(), QString("Remaining time (seconds): 2"));
        QTRY_COMPARE_WITH_TIMEOUT(readout(), QString("Remaining time (seconds): 1"), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(readout(), QString("Remaining time (seconds): 0"), WAIT_MS);
        // Long enough for more than two further ticks, which would show as a negative number if
        // the count did not stop at zero.
        QVERIFY(pass_timers(2500));
        QCOMPARE(readout(), QString("Remaining time (seconds): 0"));
        QVERIFY(c->state()->recording());
        QTest::mouseClick(save_button(), Qt::LeftButton);
        verify_idle();

        // Without a limit the read-out counts the seconds up, and the recording runs on.
        set_limit(false, 1);
        QCOMPARE(c->state()->save_time_limited(), false);
        QTest::mouseClick(save_button(), Qt::LeftButton);
        QCOMPARE(readout(), QString("Saved time (seconds): 0"));
        // Two seconds is past the 1 still set in the spin box, so that value does not cap the
        // count when the limit is off.
        QTRY_COMPARE_WITH_TIMEOUT(readout(), QString("Saved time (seconds): 2"), WAIT_MS);
        QVERIFY(c->state()->recording());
        QTest::mouseClick(save_button(), Qt::LeftButton);
        verify_idle();
        set_limit(true, 10);
    }

    // "Save As ..." proposes the default folder whatever folder was chosen; its own button
    // stops the recording.
    void save_as_proposes_the_default_folder() {
        choose_folder(tmp.filePath("elsewhere"));
        set_limit(false, 10);
        const QString chosen = tmp.filePath("picked.csv");
        dialogs.answers << chosen;
        QTest::mouseClick(save_as_button(), Qt::LeftButton);
        const QStringList question = dialogs.file_questions.value(0).split('|');
        QCOMPARE(question.value(0), QString("CSV File"));
        // The proposal is split into folder and name. The folder must be the default one although
        // "elsewhere" was chosen just before.
        QCOMPARE(QFileInfo(question.value(1)).absolutePath(),
                 QFileInfo(panel->default_recordings_folder()).absoluteFilePath());
        QVERIFY(QFileInfo(question.value(1)).fileName().startsWith("csv-"));
        QCOMPARE(question.value(2), QString("CSV File (*.csv)"));
        QVERIFY(c->state()->recording());
        QCOMPARE(save_as_button()->text(), QString("Stop Saving"));
        QVERIFY(!save_button()->isEnabled());
        // At least one capture has to arrive during the recording before the file's size is
        // checked.
        QVERIFY(wait_captures(1));
        QTest::mouseClick(save_as_button(), Qt::LeftButton);
        verify_idle();
        QVERIFY(QFileInfo(chosen).size() > 0);
        set_limit(true, 10);
    }

    void refused_suffixes_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("slash") << "../x";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("dots") << "..";
        QTest::newRow("colon") << "c:x";
        QTest::newRow("tab") << "a\tb";
        QTest::newRow("line break") << "a\nb";
    }
    // A suffix that could leave the folder or break the name is refused with a message.
    void refused_suffixes() {
        QFETCH(QString, suffix);
        const QString folder = tmp.filePath("suffix");
        choose_folder(folder);
        child<QLineEdit>("save_suffix")->setText(suffix);
        QTest::mouseClick(save_button(), Qt::LeftButton);
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY2(dialogs.warnings.first().contains("cannot be used"),
                 qPrintable(dialogs.warnings.first()));
        verify_idle();
        // Holds whether or not the folder itself was made, as a missing one also lists no files.
        QVERIFY(recordings_in(folder).isEmpty());
        // A refused suffix left in the field would stop the next case's recording for the wrong
        // reason.
        child<QLineEdit>("save_suffix")->clear();
    }

    void failed_starts_data() {
        QTest::addColumn<bool>("save_as");
        QTest::newRow("Save Data: folder cannot be made") << false;
        QTest::newRow("Save As: file cannot be created") << true;
    }
    // A recording that cannot start is reported and leaves the panel at rest.
    void failed_starts() {
        QFETCH(bool, save_as);
        // A plain file standing where a folder is needed makes both starts fail whatever the
        // user's permissions, since nothing can be created beneath it.
        QFile blocker(tmp.filePath("a_file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        if (save_as) {
            dialogs.answers << tmp.filePath("a_file/inside.csv");
            QTest::mouseClick(save_as_button(), Qt::LeftButton);
        } else {
            choose_folder(tmp.filePath("a_file/recordings"));
            QTest::mouseClick(save_button(), Qt::LeftButton);
        }
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY2(dialogs.warnings.first().contains("not started"),
                 qPrintable(dialogs.warnings.first()));
        verify_idle();
        // Longer than one second, so a read-out clock left running by the failed start would have
        // replaced the blank text by now.
        QVERIFY(pass_timers(1100));
        QCOMPARE(readout(), QString(" "));
    }
};

REGISTER_TEST(TestSavePanel);
#include "test_save_panel.moc"

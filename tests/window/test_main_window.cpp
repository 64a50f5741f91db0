// The application window end to end: a simulated analyzer on loopback, the real window with its
// controller and plot, connected through open_device; plus the title, menus and window actions.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"
#include "support/timers.h"

#include "core/controller.h"
#include "core/reconnector.h"
#include "device/nrx.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "io/data_export.h"
#include "simulator.h"
#include "tools/discovery_widget.h"
#include "window/main_panel.h"
#include "window/main_window.h"
#include "window/menus.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Highest value of `power` between lo and hi Hz.
double peak_between(const QVector<double>& freq, const QVector<double>& power, double lo,
                    double hi) {
    // If no bin lies between lo and hi the result stays at minus infinity, which fails the level
    // check of the caller instead of passing as a plausible reading.
    double best = -INFINITY;
    for (int i = 0; i < freq.size() && i < power.size(); ++i) {
        if (freq[i] >= lo && freq[i] <= hi) {
            best = std::max(best, power[i]);
        }
    }
    return best;
}

// Standard deviation of v over the indices from up to but not including to, computed as the root
// of the mean square minus the squared mean. For the values 1 and 3 that is 5 - 4, so the spread
// is 1. The range must not be empty, as its length is the divisor.
double spread(const QVector<double>& v, int from, int to) {
    double sum = 0, sum2 = 0;
    const int n = to - from;
    for (int i = from; i < to; ++i) {
        sum += v[i];
        sum2 += v[i] * v[i];
    }
    const double mean = sum / n;
    // Rounding can push the difference slightly below zero when the values are nearly equal, and
    // the root of that would be NaN.
    return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

// Looks a menu action up by its object name. The result is null for a name that does not exist, so
// the names used in the tests must match those set by the menus.
QAction* action(MainWindow& window, const char* name) {
    return window.findChild<QAction*>(QString::fromLatin1(name));
}

} // namespace

// One simulated analyzer serves all the tests, started once before the first and removed after the
// last. The windows are local to each test and vanish at its end, while the dialogs object
// outlives them, since they hold its address.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<NrxSimulator> sim;
    FakeDialogs dialogs;

    // Builds a window without showing it. Opening the device or the recording waits for the event
    // loop, so a caller can still attach spies or change options after this returns.
    std::unique_ptr<MainWindow> make_window(const QString& address, const QString& playback = {},
                                            bool developer = false, bool modes = false) {
        auto window =
            std::make_unique<MainWindow>(address, playback, developer, modes, qApp, nullptr);
        window->set_dialogs(&dialogs);
        return window;
    }

    // A window connected to the simulator, shown and capturing.
    std::unique_ptr<MainWindow> connected_window(bool modes = false) {
        auto window = make_window(sim->address(), {}, false, modes);
        // Attached before the event loop runs, so that the signal cannot be missed.
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        // QVERIFY cannot be used here because it returns without a value. A failed connection is
        // only logged, and the caller gets the window in any case.
        if (!finished.wait(15000) || !finished.first().first().toBool()) {
            qWarning("connection did not finish");
        }
        return window;
    }

    // A window that closed has told the application to quit, which every later event loop would
    // obey at once; running the application's loop once clears that.
    static void clear_quit_request() {
        // The exit call is queued before the loop starts, so exec returns as soon as it handles
        // that entry.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // Waits for `count` captures; false on a time-out.
    static bool wait_captures(SpecAController* controller, int count) {
        // The spy starts empty, so only captures that arrive after the call are counted, not
        // earlier ones.
        QSignalSpy captures(controller, &SpecAController::capture_receive);
        for (int i = 0; captures.count() < count && i < 40; ++i) {
            // Ends early when a capture arrives. With 40 rounds of at most 500 ms, the whole wait
            // is limited to about 20 seconds.
            captures.wait(500);
        }
        return captures.count() >= count;
    }

private slots:
    void initTestCase() {
        SimulatorOptions options;
        // This serial number comes back in the window title and in the restart message that the
        // tests compare.
        options.serial = "SIM04711";
        sim = std::make_unique<NrxSimulator>(options);
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
    }

    // Clears recorded messages and unused answers. The assignment keeps the same object, so its
    // address stays the same.
    void init() { dialogs = FakeDialogs(); }

    void cleanupTestCase() { sim.reset(); }

    // The whole path: title, live spectra, the scene's tones in the trace, the hold modes and
    // the close.
    void connects_and_shows_live_spectra() {
        auto window = make_window(sim->address());
        // With an address given, the window stays out of sight until the connection has finished.
        QVERIFY(!window->isVisible());
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(window->isVisible());
        QVERIFY(window->windowState() & Qt::WindowMaximized);
        // A given address also means that the dialog for choosing a device must not appear.
        QVERIFY(window->findChildren<DiscoveryWidget*>().isEmpty());
        QCOMPARE(window->windowTitle(),
                 QString("Solvane Tarvo3 Vantra v5.1.3 -- Connected to IP: %1 -- Model: Q7300X, "
                         "Serial: SIM04711, Firmware: 1.4.2")
                     .arg(sim->address()));
        QVERIFY(dialogs.warnings.isEmpty());
        // The simulated model has an analog output.
        QVERIFY(action(*window, "external_digitizer_action")->isEnabled());

        SpecAController* controller = window->controller();
        QVERIFY(wait_captures(controller, 3));
        Plot* plot = window->main_panel()->plot();
        Trace* live = plot->traces().at(0);
        QVERIFY(live->has_data());
        const QVector<double> freq = live->freq_range();
        const QVector<double> power = live->data();
        QCOMPARE(freq.size(), power.size());
        // The width of one bin, taken from the first two points, as the points are evenly spaced.
        const double bin = freq[1] - freq[0];
        struct Tone {
            double freq, level;
        };
        // Frequencies are in Hz and levels in dBm. The peak is searched two bins to either side,
        // since a tone need not fall exactly on a bin, and may differ from its level by less than
        // 4 dB.
        for (const Tone& tone : {Tone{20e6, -40}, Tone{915e6, -50}, Tone{2400e6, -30}}) {
            const double peak = peak_between(freq, power, tone.freq - 2 * bin, tone.freq + 2 * bin);
            QVERIFY2(std::abs(peak - tone.level) < 4.0,
                     qPrintable(QString("tone at %1 Hz read %2 dBm").arg(tone.freq).arg(peak)));
        }

        // Hold and average traces beside the live one.
        controller->apply_trace_options(1, {"mode"}, {QString("Max Hold")});
        controller->apply_trace_options(2, {"mode"}, {QString("Min Hold")});
        controller->apply_trace_options(3, {"mode"}, {QString("Average")});
        // Lets one capture reach the new traces, so that the first round below has earlier hold
        // values to compare with.
        QVERIFY(wait_captures(controller, 1));
        QVector<double> previous_max = plot->traces().at(1)->data();
        QVector<double> previous_min = plot->traces().at(2)->data();
        QSignalSpy captures(controller, &SpecAController::capture_receive);
        for (int round = 0; round < 6; ++round) {
            QVERIFY(captures.wait(5000));
            // The three traces are copied without running the event loop in between, so they all
            // belong to the same capture.
            const QVector<double> now = live->data();
            const QVector<double> max = plot->traces().at(1)->data();
            const QVector<double> min = plot->traces().at(2)->data();
            QCOMPARE(max.size(), now.size());
            QCOMPARE(min.size(), now.size());
            // Bins can be compared with those of the round before only if the number of points has
            // not changed.
            const bool same_axis = previous_max.size() == max.size();
            for (int i = 0; i < now.size(); ++i) {
                QVERIFY(max[i] >= now[i] && min[i] <= now[i]);
                if (same_axis) {
                    // Maximum values may only rise and minimum values only fall. A hold trace that
                    // merely copied the live one would pass the check above but fail this one.
                    QVERIFY(max[i] >= previous_max[i] && min[i] <= previous_min[i]);
                }
            }
            previous_max = max;
            previous_min = min;
        }
        // Averaging narrows the noise: compare the spread over a tone-free stretch.
        const QVector<double> average = plot->traces().at(3)->data();
        // The stretch is given as a share of the trace, so it follows the number of points: a
        // trace of 1000 points is compared from 600 to 699.
        const int from = static_cast<int>(live->data().size() * 0.60);
        const int to = static_cast<int>(live->data().size() * 0.70);
        QVERIFY2(spread(average, from, to) < spread(live->data(), from, to),
                 qPrintable(QString("average spread %1, live %2")
                                .arg(spread(average, from, to))
                                .arg(spread(live->data(), from, to))));

        // Closing ends the application's event loop with status 0.
        QTimer::singleShot(0, window.get(), &QWidget::close);
        // The close was queued just before and runs inside this loop; exec returns when the window
        // ends it.
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(window->was_closed());
        QCOMPARE(window->exit_status(), 0);
    }

    // The identifier is a comma-separated text of maker, model, serial number and firmware. The
    // title shows the last three of these and leaves the maker out.
    void title_variants_data() {
        QTest::addColumn<QString>("device_id");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("title");
        const QString head = "Solvane Tarvo3 Vantra v5.1.3 -- ";
        QTest::newRow("four fields")
            << "Maker,Q7100X,1234,2.0" << false
            << head + "Connected to IP: 10.0.0.2 -- Model: Q7100X, Serial: 1234, Firmware: 2.0";
        // Blanks are removed outside the quotes and inside them too: ' 2.0 ' must give 2.0.
        QTest::newRow("quotes and blanks")
            << "'Maker', 'Q7100X' , '1234',' 2.0 '" << false
            << head + "Connected to IP: 10.0.0.2 -- Model: Q7100X, Serial: 1234, Firmware: 2.0";
        // Fields missing from the end show as empty, whereas a recording with no identifier at all
        // shows the word "unknown" three times.
        QTest::newRow("fewer fields")
            << "Maker,Q7100X" << false
            << head + "Connected to IP: 10.0.0.2 -- Model: Q7100X, Serial: , Firmware: ";
        QTest::newRow("extra fields not shown")
            << "Maker,M,S,F,extra,more" << true
            << head +
                   "Playback recorded data from IP: 10.0.0.2 -- Model: M, Serial: S, Firmware: F";
        QTest::newRow("recording without identifier")
            << QString() << true
            << head + "Playback recorded data from IP: 10.0.0.2 -- Model: unknown, Serial: "
                      "unknown, Firmware: unknown";
        // With neither an identifier nor a recording there is nothing to say, and the empty result
        // stands for leaving the present title alone.
        QTest::newRow("nothing known: title left alone") << QString() << false << QString();
    }

    void title_variants() {
        QFETCH(QString, device_id);
        QFETCH(bool, recording);
        QFETCH(QString, title);
        QCOMPARE(MainWindow::title_text(device_id, "10.0.0.2", recording), title);
    }

    // Only the address is replaced by "unknown"; the other fields still come from the identifier.
    void recording_without_known_address() {
        QCOMPARE(MainWindow::title_text("Maker,M,S,F", QString(), true),
                 QString("Solvane Tarvo3 Vantra v5.1.3 -- Playback recorded data from IP: unknown "
                         "-- Model: M, Serial: S, Firmware: F"));
    }

    // The picture is taken after the dialog has gone, from the screen or the window itself.
    void screenshot_writes_a_png() {
        QTemporaryDir dir;
        auto window = make_window(QString());
        window->show();
        const QString path = dir.filePath("shot.png");
        // The answer has to be queued before the action is triggered, because the question is
        // asked during the trigger.
        dialogs.answers << path;
        QSignalSpy saved(window->menus(), &MainMenus::screenshot_saved);
        action(*window, "screenshot_action")->trigger();
        QCOMPARE(dialogs.file_questions.size(), 1);
        // A recorded question holds the title, the suggested path and the filter with bars between
        // them, so the three checks look at its start, middle and end.
        QVERIFY(dialogs.file_questions.first().startsWith("PNG File|"));
        QVERIFY(dialogs.file_questions.first().contains("tarvo3-screenshot-"));
        QVERIFY(dialogs.file_questions.first().endsWith("|PNG File (*.png)"));
        // The file is written some time after the trigger has returned, so the path and the
        // picture can be checked only after this signal.
        QVERIFY(saved.wait(5000));
        QCOMPARE(saved.first().first().toString(), path);
        QImage image(path);
        QVERIFY(!image.isNull());
        // A picture at least as wide as the smallest window shows that more than a fragment was
        // taken.
        QVERIFY(image.width() >= MainWindow::MINIMUM_WIDTH);
    }

    void menu_defaults_and_entries() {
        auto window = make_window(QString());
        const OptionMap options = window->controller()->get_options();
        // Applied even though the developer menu is not shown.
        QCOMPARE(options.value("toggle_controls").toBool(), true);
        QCOMPARE(options.value("show_attenuated_edges").toBool(), false);
        QCOMPARE(options.value("show_sweep_steps").toBool(), false);
        QCOMPARE(options.value("dsp.correct_phase").toBool(), true);
        QCOMPARE(options.value("dsp.hide_differential_dc_offset").toBool(), true);
        QCOMPARE(options.value("dsp.apply_spec_inv").toBool(), true);
        QCOMPARE(options.value("dsp.apply_window").toBool(), true);

        QStringList menus;
        for (QAction* entry : window->menuBar()->actions()) {
            menus << entry->text();
        }
        QCOMPARE(menus, QStringList({"File", "&Device", "&View", "Help"}));
        QCOMPARE(action(*window, "user_guide_action")->text(), QString("Vantra Tarvo3 User Guide"));
        QVERIFY(action(*window, "internal_digitizer_action")->isChecked());
        // No device is connected, so there is no analog output to switch to. In
        // connects_and_shows_live_spectra the same entry is enabled.
        QVERIFY(!action(*window, "external_digitizer_action")->isEnabled());

        QAction* controls = action(*window, "toggle_controls");
        QVERIFY(controls->isChecked());
        // Triggered twice to check both directions: the option must follow the menu mark to false
        // and back to true.
        controls->trigger();
        QCOMPARE(window->controller()->get_options().value("toggle_controls").toBool(), false);
        controls->trigger();
        QCOMPARE(window->controller()->get_options().value("toggle_controls").toBool(), true);

        // The last two arguments switch on the developer menu and the capture modes menu, which
        // appear between View and Help.
        auto full = make_window(QString(), QString(), true, true);
        menus.clear();
        for (QAction* entry : full->menuBar()->actions()) {
            menus << entry->text();
        }
        QCOMPARE(menus, QStringList({"File", "&Device", "&View", "D&eveloper Options",
                                     "&Capture Modes", "Help"}));
        // The marks must agree with the defaults read above: windowing on, sweep steps off.
        QVERIFY(action(*full, "dsp.apply_window")->isChecked());
        QVERIFY(!action(*full, "show_sweep_steps")->isChecked());
        action(*full, "show_sweep_steps")->trigger();
        QCOMPARE(full->controller()->get_options().value("show_sweep_steps").toBool(), true);
    }

    void load_settings_refused_during_playback() {
        auto window = make_window(QString());
        // Sets the source by hand, so no recording has to be played for the refusal to be checked.
        window->controller()->apply_app_options({{"data_source", QString("playback")}});
        action(*window, "load_settings_action")->trigger();
        QCOMPARE(dialogs.warnings, QStringList{"Warning|Cannot load settings during playback ..."});
        // The refusal comes before the file question, so the operator is not asked for a file that
        // could not be loaded.
        QVERIFY(dialogs.file_questions.isEmpty());

        window->controller()->apply_app_options({{"data_source", QString("dut")}});
        action(*window, "load_settings_action")->trigger(); // cancelled: nothing happens
        QCOMPARE(dialogs.file_questions.size(), 1);
        // The blanks before "Configuration File" belong to the expected title and filter and count
        // in the comparison.
        QCOMPARE(dialogs.file_questions.first(),
                 QString(" Configuration File|%1| Configuration File (*.config)")
                     .arg(window->default_settings_directory()));
    }

    void save_settings_writes_the_chosen_file() {
        QTemporaryDir dir;
        auto window = make_window(QString());
        const QString path = dir.filePath("bench.config");
        dialogs.answers << path;
        action(*window, "save_settings_action")->trigger();
        QCOMPARE(dialogs.file_questions.size(), 1);
        // The suggested name begins with "config-", but the file must be written under the name
        // that was answered, bench.config.
        QVERIFY(dialogs.file_questions.first().contains("/config-"));
        QVERIFY(QFileInfo::exists(path));
    }

    // The Capture Modes menu's flattening entries reach the analyzer through the controller, so
    // the option store and a saved settings file say whether flattening is on, and loading that
    // file switches the analyzer the same way.
    void flattening_entries_reach_store_and_settings_file() {
        QTemporaryDir dir;
        // The argument switches on the Capture Modes menu, which holds the flattening entries.
        auto window = connected_window(true);
        SpecAController* controller = window->controller();
        QVERIFY(window->dut() && window->dut()->is_flattening_enabled());
        QCOMPARE(controller->get_options().value("flattening").toBool(), true);

        // Each step is checked twice, at the device and in the option store, because the two could
        // drift apart if the entry spoke to the device alone.
        action(*window, "flattening_off_action")->trigger();
        QVERIFY(!window->dut()->is_flattening_enabled());
        QCOMPARE(controller->get_options().value("flattening").toBool(), false);
        const QString path = dir.filePath("flat.config");
        QVERIFY(controller->save_settings(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // (?m) lets ^ and $ match at line ends, so the setting must stand on a line of its own
        // with exactly this spelling.
        QVERIFY2(QRegularExpression("(?m)^flattening = False$").match(text).hasMatch(),
                 qPrintable(text));

        // Flattening is switched on again first. Otherwise it would still be off, and the checks
        // after loading would pass even if the file had no effect.
        action(*window, "flattening_on_action")->trigger();
        QVERIFY(window->dut()->is_flattening_enabled());
        QVERIFY(controller->load_settings(path));
        QVERIFY(!window->dut()->is_flattening_enabled());
        QCOMPARE(controller->get_options().value("flattening").toBool(), false);
    }

    // Without a browser that can show it, Help -> User Guide shows the guide in the program.
    void user_guide_without_browser_shows_in_the_program() {
        auto window = make_window(QString());
        // Replaces the search for a browser with one that finds none, so the outcome does not
        // depend on the machine and no browser is started.
        window->menus()->set_browser_check([] { return false; });
        action(*window, "user_guide_action")->trigger();
        QWidget* viewer = window->menus()->guide_viewer();
        QVERIFY(viewer && viewer->isVisible());
        auto* text = viewer->findChild<QTextBrowser*>("user_guide_text");
        QVERIFY(text);
        QVERIFY2(text->toPlainText().contains("Where files are kept"),
                 qPrintable(text->toPlainText().left(200)));
        QVERIFY(dialogs.warnings.isEmpty());
        // A second click brings the same window forward.
        action(*window, "user_guide_action")->trigger();
        // The same pointer shows that the viewer is reused and that no second one is created.
        QCOMPARE(window->menus()->guide_viewer(), viewer);
    }

    void suggested_names() {
        QTemporaryDir dir;
        // A fixed time makes the name predictable: 14:05:09 is written as 140509, with leading
        // zeros.
        const QDateTime when(QDate(2024, 5, 2), QTime(14, 5, 9));
        const QString first =
            MainMenus::suggested_name(dir.path(), "tarvo3-screenshot-", ".png", when);
        QCOMPARE(QFileInfo(first).fileName(), QString("tarvo3-screenshot-2024-05-02-140509.png"));
        // Creates an empty file so that the name is taken. The next suggestion for the same second
        // must then add " (1)" before the extension.
        QFile(first).open(QIODevice::WriteOnly);
        QCOMPARE(
            QFileInfo(MainMenus::suggested_name(dir.path(), "tarvo3-screenshot-", ".png", when))
                .fileName(),
            QString("tarvo3-screenshot-2024-05-02-140509 (1).png"));
    }

    void restart_without_device_is_refused() {
        auto window = make_window(QString());
        action(*window, "restart_action")->trigger();
        QCOMPARE(dialogs.warnings,
                 QStringList{"Warning|Cannot restart as there is no connected device ..."});
    }

    void restart_reaches_the_analyzer() {
        auto window = connected_window();
        QSignalSpy restarted(sim.get(), &NrxSimulator::restarted);
        QSignalSpy finished(window->menus(), &MainMenus::restart_finished);
        action(*window, "restart_action")->trigger();
        QVERIFY(finished.wait(5000));
        // Polled, because the simulator may handle the request after the window has reported that
        // it was sent.
        QTRY_COMPARE(restarted.count(), 1);
        QCOMPARE(dialogs.informations,
                 QStringList{QString("Information|Sent restart request to device...\nSerial: "
                                     "SIM04711\nHost: %1")
                                 .arg(sim->address())});
    }

    void arrow_keys_move_the_selected_marker() {
        auto window = make_window(QString());
        SpecAController* controller = window->controller();
        // Makes marker 3 the selected one. The calls checked below carry that number as their
        // first argument.
        controller->apply_marker_options(-1, {"selected_marker"}, {values::whole(3)});
        QSignalSpy markers(controller, &SpecAController::marker_change);
        QTest::keyClick(window.get(), Qt::Key_Left);
        QTest::keyClick(window.get(), Qt::Key_Right);
        QTest::keyClick(window.get(), Qt::Key_Up); // not a hotkey
        QList<QPair<int, QString>> moves;
        // Other marker changes may be reported as well, so only calls whose list of changed names,
        // the third argument, holds a move are kept. The Up key must not add one: two moves are
        // expected from three keys.
        for (const QList<QVariant>& call : markers) {
            const QStringList changed = call.at(2).toStringList();
            if (changed.contains("point_left") || changed.contains("point_right")) {
                moves.append({call.at(0).toInt(), changed.join(',')});
            }
        }
        QCOMPARE(moves.size(), 2);
        QCOMPARE(moves[0].first, 3);
        QVERIFY(moves[0].second.contains("point_left"));
        QCOMPARE(moves[1].first, 3);
        QVERIFY(moves[1].second.contains("point_right"));
    }

    void io_path_to_connector_and_back() {
        auto window = connected_window();
        SpecAController* controller = window->controller();
        QAction* external = action(*window, "external_digitizer_action");
        QAction* internal = action(*window, "internal_digitizer_action");
        external->trigger();
        QVERIFY(!internal->isChecked());
        QCOMPARE(controller->state()->device_settings().value("iq_output_path").toString(),
                 QString("CONNECTOR"));
        // While the signal goes to the connector there are no captures to show, so the panel is
        // locked and capturing pauses. The menu bar must stay usable, since it holds the way back.
        QVERIFY(!window->main_panel()->isEnabled());
        QCOMPARE(controller->capture_status(), QString("pause"));
        QVERIFY(window->menuBar()->isEnabled());

        // Made only now, so that it counts the reconnection and not the first connection.
        QSignalSpy reconnected(window.get(), &MainWindow::connection_finished);
        internal->trigger();
        QVERIFY(!external->isChecked());
        QVERIFY(window->main_panel()->isEnabled());
        // The panel reconnects the analyzer at the remembered address; capturing resumes.
        QVERIFY(reconnected.wait(15000));
        QCOMPARE(reconnected.first().first().toBool(), true);
        // Capturing may resume a little after the connection is reported, so the status is polled.
        QTRY_COMPARE(controller->capture_status(), QString("continuous"));
        QVERIFY(wait_captures(controller, 2));
    }

    // The device panel sets the path through the controller as well: the menu's marks follow,
    // so the first click on Internal Digitizer brings the digitizer back.
    void digitizer_marks_follow_the_path_set_elsewhere() {
        auto window = connected_window();
        SpecAController* controller = window->controller();
        QAction* external = action(*window, "external_digitizer_action");
        QAction* internal = action(*window, "internal_digitizer_action");
        // Goes past the menu on purpose: the marks must follow the setting itself and not only
        // clicks on the entries.
        controller->apply_device_settings({{"iq_output_path", QString("CONNECTOR")}});
        QVERIFY(external->isChecked());
        QVERIFY(!internal->isChecked());
        QSignalSpy reconnected(window.get(), &MainWindow::connection_finished);
        internal->trigger();
        QCOMPARE(controller->state()->device_settings().value("iq_output_path").toString(),
                 QString("DIGITIZER"));
        QVERIFY(internal->isChecked());
        QVERIFY(!external->isChecked());
        // Going back to the digitizer must reconnect the analyzer in this case too, just as when
        // the menu made the first change.
        QVERIFY(reconnected.wait(15000));
    }

    // A first connection that fails: with automatic reconnection off the operator is told and
    // the program ends; with it on, the window shows, says where it keeps trying and stays.
    void failed_connection_data() {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("reconnect off: warns and closes") << false;
        QTest::newRow("reconnect on: keeps trying") << true;
    }
    void failed_connection() {
        QFETCH(bool, automatic);
        // Port 1 of the local machine is one where no analyzer listens, so the first attempt fails
        // without any outside network.
        auto window = make_window("127.0.0.1:1");
        // Before the start timer runs the first open.
        window->controller()->apply_options({{"auto_reconnect", automatic}});
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        QVERIFY(finished.wait(15000));
        // The signal is sent for a failed attempt too, with false as its argument.
        QCOMPARE(finished.first().first().toBool(), false);
        if (!automatic) {
            // The warning names the address and then the reason the system gave.
            QCOMPARE(dialogs.warnings.size(), 1);
            QVERIFY2(
                dialogs.warnings.first().startsWith("Warning|Cannot open device at 127.0.0.1:1: "),
                qPrintable(dialogs.warnings.first()));
            QVERIFY(window->was_closed());
            QCOMPARE(window->exit_status(), 1);
            // The closed window has asked the application to quit. Without this call the event
            // loops of the tests that follow would end at once.
            clear_quit_request();
            return;
        }
        QVERIFY(dialogs.warnings.isEmpty());
        QVERIFY(!window->was_closed());
        QVERIFY(window->isVisible());
        QVERIFY(window->reconnector()->active());
        // Reaching attempt 2 shows that another try follows the failed first one. The text is
        // polled for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            window->link_status().startsWith("Cannot reach the analyzer at 127.0.0.1:1. "
                                             "Reconnecting: attempt 2"),
            10000);
    }

    void cancelled_start_dialog_shows_window_without_device() {
        auto window = make_window(QString());
        const QString default_title = window->windowTitle();
        // The dialog for choosing a device opens from the event loop, not during construction, so
        // the test waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(window->discovery_widget() != nullptr, 15000);
        DiscoveryWidget* discovery = window->discovery_widget();
        QCOMPARE(discovery->windowTitle(), QString("Open Device"));
        QVERIFY(!window->isVisible());
        QTest::mouseClick(discovery->findChild<QPushButton*>("cancel_button"), Qt::LeftButton);
        QVERIFY(window->isVisible());
        // Cancelling must leave the title as it was before the dialog, as there is no device to
        // name.
        QCOMPARE(window->windowTitle(), default_title);
        QVERIFY(window->controller()->dut() == nullptr);

        // A cancelled reconnect dialog leaves the window as it is.
        action(*window, "connect_action")->trigger();
        // The flag is set while the dialog is open and must be cleared when it closes without a
        // choice, or the window would go on counting as reconnecting.
        QVERIFY(window->reconnecting());
        window->discovery_widget()->close();
        QVERIFY(!window->reconnecting());
        QVERIFY(window->isVisible());
    }

    // -p plays the recording once the window is up.
    void playback_file_from_the_command_line() {
        QTemporaryDir dir;
        const QString file = dir.filePath("rec.csv");
        {
            // The inner block makes sure that the recording is closed and complete before a window
            // opens it.
            CSVWriter writer(file, "Maker,Q7100X,REC123,3.1");
            QVERIFY(writer.is_open());
            QVector<double> spectrum(1001, -90.0);
            // Index 500 is the middle of 1001 points, so the peak lies at 2.40 GHz, halfway
            // between 2.39 and 2.41 GHz.
            spectrum[500] = -20.0;
            for (int i = 0; i < 5; ++i) {
                writer.write_data("SH", 2.39e9, 2.41e9, spectrum);
            }
            writer.close();
        }
        auto window = make_window(QString(), file);
        SpecAController* controller = window->controller();
        QTRY_VERIFY_WITH_TIMEOUT(controller->playing_from_file, 5000);
        QVERIFY(window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().contains("Playback recorded data from"),
                                 5000);
        // Model, serial number and firmware come from the identifier stored in the recording, as
        // no device is connected.
        QVERIFY(window->windowTitle().endsWith("Model: Q7100X, Serial: REC123, Firmware: 3.1"));
        QVERIFY(wait_captures(controller, 1));
        // During playback there is no analyzer whose signal path could be switched, so both
        // entries must be disabled.
        QVERIFY(!action(*window, "internal_digitizer_action")->isEnabled());
        QVERIFY(!action(*window, "external_digitizer_action")->isEnabled());
    }

    // A recording that cannot be played is refused before any source is detached.
    void unplayable_playback_file_changes_nothing() {
        // Attaching would have detached the previous source and then stopped the playback.
        QTest::failOnWarning(QRegularExpression("playback stopped"));
        QTemporaryDir dir;
        const QString file = dir.filePath("bad.csv");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // A small recording whose first line gives version 7, the part that the expected
            // warning complains about.
            out.write("!,version,7\n,SH,1,2,1,2022-05-06 07:08:09.000000\n-1.00\nEOF");
        }
        auto window = make_window(QString(), file);
        SpecAController* controller = window->controller();
        QSignalSpy devices(controller, &SpecAController::device_change);
        QTRY_COMPARE(dialogs.warnings.size(), 1);
        QCOMPARE(dialogs.warnings.first(),
                 QStringLiteral("Playback|Recording version 7 is not supported"));
        // Lets time pass after the warning, so that a playback or a device change that started
        // late would still show up in the checks below.
        QVERIFY(pass_timers(200));
        QCOMPARE(devices.count(), 0);
        QVERIFY(!controller->playing_from_file);
        QVERIFY(window->isVisible());
    }
};

REGISTER_TEST(TestMainWindow);

#include "test_main_window.moc"

// Lending the analyzer to the demodulator and taking it back, in the real window against a
// simulated analyzer: the main window gives the analyzer up and is disabled while the demodulator
// runs, and once the demodulator closes (or fails to start) it is connected again with the
// settings it had before.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"
#include "support/timers.h"

#include "core/controller.h"
#include "core/reconnector.h"
#include "core/util.h"
#include "dmd_gui.h"
#include "remote/port_client.h"
#include "remote/remote_server.h"
#include "simulator.h"
#include "tools/demod_control.h"
#include "tools/demod_handover.h"
#include "tools/gui_controls.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

constexpr int WAIT_MS = 20000;

// Everything a settings file carries, as the controller holds it.
struct Snapshot {
    OptionMap state, options, window, plot, app;
    IndexedOptions markers, traces;
};

Snapshot snapshot(SpecAController* c) {
    Snapshot s;
    s.state = c->state()->to_json_object();
    // The simulated receiver's position wanders; it is not part of what a settings file restores.
    s.state.remove("geolocation");
    s.options = c->get_options();
    s.window = c->window_options();
    s.plot = c->plot_options();
    s.app = c->app_options();
    s.markers = c->marker_options();
    s.traces = c->trace_options();
    // Read-outs the program measures rather than settings: the column's screen position, the
    // time between captures, a marker's level.
    s.app.remove("num_entry_x");
    s.plot.remove("capture_time");
    // Marks that the plot options came from a settings file.
    s.plot.remove("config");
    for (auto& entry : s.markers)
        entry.second.remove("power");
    return s;
}

// The same value, allowing for what a settings file may change in writing and reading it: a
// whole number read back as a float (a colour's components) and a group read back from a list.
bool same(const QVariant& a, const QVariant& b) {
    if (a == b)
        return true;
    using values::Kind;
    const Kind ka = values::kind_of(a), kb = values::kind_of(b);
    const auto number = [](Kind k) { return k == Kind::Whole || k == Kind::Float; };
    if (number(ka) && number(kb))
        return a.toDouble() == b.toDouble();
    if ((ka == Kind::Group || ka == Kind::List) && (kb == Kind::Group || kb == Kind::List)) {
        const Group ga = values::to_group(a), gb = values::to_group(b);
        if (ga.size() != gb.size())
            return false;
        for (int i = 0; i < ga.size(); ++i)
            if (!same(ga.at(i), gb.at(i)))
                return false;
        return true;
    }
    return format_config_value(a) == format_config_value(b);
}

// Compares two stores entry by entry, naming the entry that differs.
void compare_stores(const QString& store, const OptionMap& before, const OptionMap& after) {
    for (const auto& [key, value] : before) {
        const QVariant now = after.value(key);
        QVERIFY2(same(value, now), qPrintable(QString("%1.%2: before %3, after %4")
                                                  .arg(store, key, format_config_value(value),
                                                       format_config_value(now))));
    }
    for (const auto& entry : after)
        QVERIFY2(before.contains(entry.first),
                 qPrintable(QString("%1.%2 appeared").arg(store, entry.first)));
}

} // namespace

class TestHandover : public QObject {
    Q_OBJECT

    std::unique_ptr<NrxSimulator> sim;
    std::unique_ptr<MainWindow> window;
    FakeDialogs dialogs{FakeDialogs::Every};
    QTemporaryDir settings;
    SpecAController* c = nullptr;
    GUIControls* column = nullptr;
    DemodHandover* handover = nullptr;
    int captures = 0;

    bool wait_captures(int more) {
        const int target = captures + more;
        return QTest::qWaitFor([&] { return captures >= target; }, WAIT_MS);
    }
    QString settings_file() const { return handover->settings_path(); }
    void click_demodulate() {
        QTest::mouseClick(column->selector_button("Demodulate"), Qt::LeftButton);
    }
    // A 20 MHz window around center (the automatic mode choice switches on its second decision).
    void set_window(double center) {
        for (double span : {40e6, 20e6})
            c->apply_settings({{"center", center},
                               {"span", span},
                               {"fstart", center - span / 2},
                               {"fstop", center + span / 2}});
    }
    // Settings far from the factory ones, so a reconnection's preset cannot pass for a restore.
    void change_settings() {
        set_window(915e6);
        c->apply_device_settings({{"attenuator", 0}});
        c->apply_trace_options(1, {"mode"}, {QString("Max Hold")});
        c->apply_marker_options(2, {"enabled", "freq"}, {true, 912e6});
        c->apply_app_options({{"spur_mitigation", true}});
        QTest::mouseClick(column->selector_button("Measurements"), Qt::LeftButton);
        QVERIFY(wait_captures(2));
    }
    void verify_restored(const Snapshot& before) {
        const Snapshot after = snapshot(c);
        compare_stores("state", before.state, after.state);
        compare_stores("options", before.options, after.options);
        compare_stores("window", before.window, after.window);
        compare_stores("plot", before.plot, after.plot);
        compare_stores("app", before.app, after.app);
        for (const auto& [marker, options] : before.markers)
            compare_stores(QString("marker %1").arg(marker), options, after.markers.value(marker));
        for (const auto& [trace, options] : before.traces)
            compare_stores(QString("trace %1").arg(trace), options, after.traces.value(trace));
        // A live analyzer again, never taken for a recording.
        QVERIFY(!c->state()->playback());
        QVERIFY(!c->playing_from_file);
        QCOMPARE(c->app_options().value("data_source").toString(), QString("dut"));
    }

private slots:
    void initTestCase() {
        QVERIFY(settings.isValid());
        sim = std::make_unique<NrxSimulator>(SimulatorOptions());
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
        window = std::make_unique<MainWindow>(sim->address(), QString(), false, false, qApp);
        window->set_dialogs(&dialogs);
        c = window->controller();
        column = window->main_panel()->gui_controls();
        handover = column->demod_handover();
        connect(c, &SpecAController::capture_receive, this, [this] { ++captures; });
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        QVERIFY(finished.wait(WAIT_MS));
        QVERIFY(finished.first().first().toBool());
        QVERIFY(wait_captures(1));
    }

    void init() {
        dialogs.clear();
        // A settings folder that does not exist yet: the run makes it.
        c->set_default_settings_directory(
            settings.filePath(QString("settings-%1").arg(QTest::currentTestFunction())));
        handover->set_factory(&DemodControl::open_demodulator);
    }

    void cleanupTestCase() {
        if (c)
            c->set_pause_capture_mode();
        window.reset();
        sim.reset();
    }

    // The whole run: the main window gives the analyzer up, the demodulator starts with the
    // analyzer's settings, and closing it brings the window back connected, with every setting
    // it had before.
    void run_hands_over_and_restores() {
        change_settings();
        const Snapshot before = snapshot(c);
        DemodArguments given;
        handover->set_factory([&given](const DemodArguments& a) {
            given = a;
            return DemodControl::open_demodulator(a);
        });
        QSignalSpy gone(sim.get(), &NrxSimulator::client_disconnected);
        QSignalSpy restored(handover, &DemodHandover::restored);

        click_demodulate();
        QVERIFY(dialogs.warnings.isEmpty());
        QVERIFY(handover->running());
        QVERIFY(!window->isEnabled());
        QVERIFY(!c->dut()->is_connected());
        QVERIFY(gone.count() > 0 || gone.wait(WAIT_MS));
        QVERIFY(QFileInfo::exists(settings_file()));
        QCOMPARE(QFileInfo(settings_file()).fileName(), QString("demodulating.config"));
        QCOMPARE(QFileInfo(settings_file()).absolutePath(),
                 QFileInfo(c->get_default_settings_directory()).absoluteFilePath());

        QCOMPARE(given.address, sim->address());
        QCOMPARE(given.center_hz, 915e6);
        QCOMPARE(given.attenuation_db, 0.0);
        QCOMPARE(given.rf_gain, c->state()->device_setting("psfm_gain").toString());
        QCOMPARE(given.pll_reference, c->state()->device_setting("pll_reference").toString());
        QCOMPARE(given.fshift_hz, c->state()->fshift());
        QCOMPARE(given.recordings_folder, c->default_recordings_directory);
        QCOMPARE(given.settings_folder, c->get_default_settings_directory());
        QCOMPARE(given.app, qApp);

        DemodControl* control = handover->control();
        QVERIFY(control && control->isRunning());
        QPointer<QWidget> demod_window = control->window();
        QVERIFY(demod_window && demod_window->isVisible());
        // A second click while the run is under way starts nothing.
        column->selector_button("Demodulate")->click();
        QCOMPARE(handover->control(), control);

        demod_window->close();
        QVERIFY(restored.wait(WAIT_MS));
        QCOMPARE(restored.first().first().toBool(), true);
        QVERIFY(window->isEnabled());
        QVERIFY(!handover->running());
        QVERIFY(c->dut() && c->dut()->is_connected());
        QCOMPARE(c->dut(), window->dut());
        QVERIFY(!QFileInfo::exists(settings_file()));
        QVERIFY(dialogs.warnings.isEmpty());
        // Capturing goes on with the restored settings (and the plot shows their window).
        QVERIFY(wait_captures(2));
        QCOMPARE(c->state()->center(), 915e6);
        verify_restored(before);
    }

    // While the demodulator has the analyzer, a script's settings are refused and say why; the
    // window takes them again once the analyzer is back.
    void the_remote_port_refuses_settings_during_a_run() {
        c->apply_options({{"remote_port", qlonglong(0)}, {"remote_control", true}});
        QVERIFY(window->remote_server()->is_listening());
        Client script;
        QVERIFY(script.open(window->remote_server()->port()));
        QSignalSpy restored(handover, &DemodHandover::restored);
        click_demodulate();
        QVERIFY(handover->running());
        const double center = c->state()->center();
        const QString refused = script.ask("FREQ:CENT 1 GHz;SYST:ERR?");
        QVERIFY2(refused.startsWith("-221,") && refused.contains("demodulator"),
                 qPrintable(refused));
        QCOMPARE(c->state()->center(), center);
        handover->control()->window()->close();
        QVERIFY(restored.wait(WAIT_MS));
        QCOMPARE(script.ask("FREQ:CENT 1 GHz;*OPC?;SYST:ERR?"), QString("1;0,\"No error\""));
        QCOMPARE(c->state()->center(), 1e9);
        c->apply_options({{"remote_control", false}});
    }

    // The restore waits for the reconnection, however long it takes: a machine too busy to run
    // anything for over a second right after the demodulator closed changes nothing.
    void restore_waits_for_a_slow_reconnection() {
        change_settings();
        set_window(433.92e6);
        QVERIFY(wait_captures(1));
        const Snapshot before = snapshot(c);
        QSignalSpy restored(handover, &DemodHandover::restored);
        const auto stall = connect(handover, &DemodHandover::handing_back, this, [] {
            QTimer::singleShot(
                0, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
        });
        click_demodulate();
        QVERIFY(handover->control());
        handover->control()->window()->close();
        QVERIFY(restored.wait(WAIT_MS));
        disconnect(stall);
        QCOMPARE(restored.first().first().toBool(), true);
        // Nothing of the reconnection comes after the restore to undo it.
        QVERIFY(pass_timers(1200));
        QVERIFY(wait_captures(2));
        verify_restored(before);
    }

    // A demodulator that cannot start leaves the main window enabled and connected, with its
    // settings, and the operator is told.
    void failed_start_gives_the_analyzer_back() {
        change_settings();
        const Snapshot before = snapshot(c);
        handover->set_factory([](const DemodArguments&) -> DemodWindow {
            throw std::runtime_error("no audio output");
        });
        QSignalSpy restored(handover, &DemodHandover::restored);
        click_demodulate();
        QVERIFY(window->isEnabled());
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY2(dialogs.warnings.first().startsWith("Demodulate|") &&
                     dialogs.warnings.first().contains("no audio output"),
                 qPrintable(dialogs.warnings.first()));
        QVERIFY(!handover->control());
        QVERIFY(restored.count() > 0 || restored.wait(WAIT_MS));
        QCOMPARE(restored.first().first().toBool(), true);
        QVERIFY(c->dut() && c->dut()->is_connected());
        QVERIFY(!QFileInfo::exists(settings_file()));
        QVERIFY(wait_captures(2));
        verify_restored(before);

        // A factory that hands back nothing counts as a failed start too.
        dialogs.clear();
        handover->set_factory([](const DemodArguments&) { return DemodWindow{}; });
        restored.clear();
        click_demodulate();
        QVERIFY(window->isEnabled());
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY(restored.count() > 0 || restored.wait(WAIT_MS));
        QVERIFY(c->dut() && c->dut()->is_connected());
    }

    // A settings file that cannot be saved stops the run before anything is given up.
    void unsaved_settings_stop_the_run() {
        QVERIFY(QDir().mkpath(settings_file())); // a folder where the file would go
        bool made = false;
        handover->set_factory([&made](const DemodArguments& a) {
            made = true;
            return DemodControl::open_demodulator(a);
        });
        const int before = captures;
        click_demodulate();
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY2(dialogs.warnings.first().contains(settings_file()),
                 qPrintable(dialogs.warnings.first()));
        QVERIFY(!made);
        QVERIFY(!handover->running());
        QVERIFY(window->isEnabled());
        QVERIFY(c->dut()->is_connected());
        QVERIFY(wait_captures(before + 2 - captures));
    }

    // The saved-state load that recordings use marks only a recording as played back.
    void saved_state_load_keeps_a_live_analyzer_live() {
        const QString name = settings.filePath("live-state");
        QVERIFY(c->save_recording_app_state(name));
        QVERIFY(c->load_recording_app_state(name));
        QVERIFY(!c->state()->playback());
        QVERIFY(!c->playing_from_file);
    }

    // The analyzer goes away while the demodulator has it: with automatic reconnection on, the
    // window neither warns nor closes when it cannot reconnect at the run's end; it keeps trying,
    // and once the analyzer is back the settings from before the run are in force.
    void analyzer_lost_during_the_run_comes_back_by_itself() {
        c->apply_options({{"auto_reconnect", true}});
        change_settings();
        const Snapshot before = snapshot(c);
        QSignalSpy restored(handover, &DemodHandover::restored);
        click_demodulate();
        QVERIFY(handover->control());
        SimulatorOptions same;
        same.control_port = sim->control_port();
        same.data_port = sim->data_port();
        same.discovery_port = sim->discovery_port();
        same.http_port = sim->http_port();
        sim.reset();
        handover->control()->window()->close();
        QTRY_VERIFY_WITH_TIMEOUT(window->reconnector()->active(), WAIT_MS);
        QVERIFY(window->isEnabled());
        QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.join('\n')));
        QVERIFY(!window->was_closed());
        QVERIFY(restored.isEmpty());
        QVERIFY(window->link_status().contains("Reconnecting"));

        sim = std::make_unique<NrxSimulator>(same);
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
        QVERIFY(restored.wait(40000));
        QCOMPARE(restored.first().first().toBool(), true);
        QVERIFY(!QFileInfo::exists(settings_file()));
        QVERIFY(wait_captures(2));
        verify_restored(before);
        QVERIFY(dialogs.warnings.isEmpty());
    }

    // Without a live analyzer there is nothing to lend, and nothing to reconnect to afterwards.
    void refused_without_a_live_analyzer() {
        window->close_device();
        click_demodulate();
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY(dialogs.warnings.first().contains("needs a connected analyzer"));
        QVERIFY(!handover->running());
        QVERIFY(window->isEnabled());
        QVERIFY(!QFileInfo::exists(settings_file()));
    }
};

REGISTER_TEST(TestHandover);
#include "test_handover.moc"

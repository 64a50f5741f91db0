// Automatic reconnection: the analyzer goes away mid-capture and comes back on the same ports;
// the window keeps going unattended and puts back what was in force. The dialog stand-in blocks
// in a nested event loop as a real modal box would, so any box shown on the way would be seen.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "core/device_connector.h"
#include "core/reconnector.h"
#include "simulator.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

QString read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

int records_in(const QString& text) {
    int n = 0;
    for (const QString& line : text.split('\n'))
        if (line.startsWith(",SH,") || line.startsWith(",DD,") || line.startsWith(",HDR,"))
            ++n;
    return n;
}

} // namespace

class TestReconnect : public QObject {
    Q_OBJECT

    // A warning stays open for two seconds, as an operator reading it would keep it.
    FakeDialogs dialogs = reading_operator();
    static FakeDialogs reading_operator() {
        FakeDialogs dialogs(FakeDialogs::Warning);
        dialogs.done = [] { return false; };
        dialogs.longest_open_ms = 2000;
        return dialogs;
    }
    SimulatorOptions options;
    std::unique_ptr<NrxSimulator> sim;

    // Starts the simulator and keeps the ports it took, so it can come back on them.
    bool start_sim() {
        sim = std::make_unique<NrxSimulator>(options);
        if (!sim->start())
            return false;
        options.control_port = sim->control_port();
        options.data_port = sim->data_port();
        options.discovery_port = sim->discovery_port();
        options.http_port = sim->http_port();
        return true;
    }

    // The simulator again on the ports it had, as an analyzer that rebooted would be.
    bool restart_sim_on_same_ports() {
        sim.reset();
        sim = std::make_unique<NrxSimulator>(options);
        return sim->start();
    }

    std::unique_ptr<MainWindow> connected_window() {
        auto window = std::make_unique<MainWindow>(sim->address(), QString(), false, false, qApp);
        window->set_dialogs(&dialogs);
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        if (!finished.wait(15000) || !finished.first().first().toBool())
            return nullptr;
        return window;
    }

    static bool wait_captures(SpecAController* controller, int count) {
        QSignalSpy captures(controller, &SpecAController::capture_receive);
        return QTest::qWaitFor([&] { return captures.count() >= count; }, 20000);
    }

private slots:
    void init() {
        dialogs = reading_operator();
        options = SimulatorOptions();
        options.serial = "SIM4711";
        QVERIFY(start_sim());
    }
    void cleanup() { sim.reset(); }

    void lost_analyzer_comes_back_with_everything_in_force() {
        QTemporaryDir dir;
        auto window = connected_window();
        QVERIFY(window);
        SpecAController* c = window->controller();
        QVERIFY(wait_captures(c, 1));

        // What an operator set up: a window, a trace in max hold, a marker, an attenuation, and
        // a recording running.
        c->apply_settings(
            {{"center", 2.44e9}, {"span", 20e6}, {"fstart", 2.43e9}, {"fstop", 2.45e9}});
        c->apply_device_settings({{"attenuator", qlonglong(20)}});
        c->apply_trace_options(1, {"mode"}, {QString("Max Hold")});
        c->apply_marker_options(2, {"type"}, {QString("Normal")});
        c->apply_marker_options(2, {"enabled"}, {true});
        c->apply_marker_options(2, {"freq"}, {2.441e9});
        const QString recording = dir.filePath("night.csv");
        QVERIFY(c->start_csv_export(recording, "unattended"));
        c->apply_settings({{"recording", true}});
        QVERIFY(wait_captures(c, 2));
        QVERIFY(records_in(read_all(recording)) >= 1);
        const OptionMap state_before = c->state()->to_json_object();

        // The analyzer goes away mid-capture.
        QSignalSpy waiting(window->reconnector(), &Reconnector::waiting);
        sim.reset();
        QTRY_VERIFY_WITH_TIMEOUT(window->reconnector()->active(), 10000);
        QVERIFY(window->windowTitle().contains("Disconnected from"));
        QVERIFY(window->link_status().startsWith("Lost the connection to the analyzer"));
        QVERIFY(waiting.count() >= 1);
        QCOMPARE(waiting.first().at(0).toInt(), 1000);
        // The recording so far is a complete file already.
        QVERIFY(read_all(recording).endsWith("EOF"));

        QSignalSpy restored(window->reconnector(), &Reconnector::restored);
        QVERIFY(restart_sim_on_same_ports());
        QVERIFY(restored.wait(40000));
        const QString continuation = dir.filePath("night (cont.).csv");
        QCOMPARE(restored.first().first().toString(), continuation);

        // Capturing runs again, into the continuation file.
        QVERIFY(wait_captures(c, 3));
        QTRY_VERIFY_WITH_TIMEOUT(records_in(read_all(continuation)) >= 1, 10000);
        QVERIFY(read_all(continuation).contains("!,comment,unattended"));
        QVERIFY(read_all(recording).endsWith("EOF"));
        QVERIFY(c->state()->recording());

        const OptionMap state_after = c->state()->to_json_object();
        for (const char* key : {"center", "span", "fstart", "fstop", "capturemode", "rbw"})
            QCOMPARE(state_after.value(key), state_before.value(key));
        QCOMPARE(c->state()->device_settings().value("attenuator").toLongLong(), 20LL);
        QCOMPARE(c->trace_options().value(1).value("mode").toString(), QString("Max Hold"));
        QCOMPARE(c->marker_options().value(2).value("enabled").toBool(), true);
        QCOMPARE(c->marker_options().value(2).value("type").toString(), QString("Normal"));
        QCOMPARE(c->capture_status(), QString("continuous"));
        QVERIFY(window->windowTitle().contains("Connected to"));
        QVERIFY(window->link_status().startsWith("Reconnected at"));
        QCOMPARE(window->dut(), c->dut());
        QCOMPARE(dialogs.warnings, QStringList());
        c->stop_csv_export();
    }

    // A recording continued after a reconnection keeps the operator's limit: an unlimited one
    // stays unlimited (the panel's 3 s would end a wrongly limited one), a limited one ends
    // when its files together hold the limit, and the panel counts on from the time recorded.
    void continued_recording_keeps_the_operators_limit_data() {
        QTest::addColumn<bool>("limited");
        QTest::newRow("unlimited") << false;
        QTest::newRow("limited to 8 s") << true;
    }
    void continued_recording_keeps_the_operators_limit() {
        QFETCH(bool, limited);
        QTemporaryDir dir;
        auto window = connected_window();
        QVERIFY(window);
        SpecAController* c = window->controller();
        QVERIFY(wait_captures(c, 1));
        auto* seconds = window->findChild<QSpinBox*>("save_seconds");
        auto* read_out = window->findChild<QLabel*>("save_time");
        QVERIFY(seconds && read_out);
        seconds->setValue(limited ? 8 : 3);
        c->apply_settings({{"save_time_limited", limited}});

        const QString recording = dir.filePath("limit.csv");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(c->start_csv_export(recording, QString()));
        c->apply_settings({{"recording", true}});
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 2000, 10000);
        sim.reset();
        QTRY_VERIFY_WITH_TIMEOUT(window->reconnector()->active(), 10000);
        const qint64 before_loss = clock.elapsed();

        QSignalSpy restored(window->reconnector(), &Reconnector::restored);
        QVERIFY(restart_sim_on_same_ports());
        QVERIFY(restored.wait(40000));
        const qint64 back = clock.elapsed();
        const QString continuation = dir.filePath("limit (cont.).csv");
        QCOMPARE(restored.first().first().toString(), continuation);
        QCOMPARE(c->state()->save_time_limited(), limited);
        QVERIFY(c->state()->recording());
        const QString shown = read_out->text();
        const int counted = shown.section(':', 1).trimmed().toInt();
        if (!limited) {
            // Counting on from what the first file holds, not from zero.
            QVERIFY2(shown.startsWith("Saved time") && counted >= 1, qPrintable(shown));
            QVERIFY(!QTest::qWaitFor([&] { return !c->state()->recording(); }, 5000));
            QTRY_VERIFY_WITH_TIMEOUT(records_in(read_all(continuation)) >= 1, 10000);
            c->stop_csv_export();
            return;
        }
        QVERIFY2(shown.startsWith("Remaining time") && counted <= 7, qPrintable(shown));
        QTRY_VERIFY_WITH_TIMEOUT(!c->state()->recording(), 20000);
        const qint64 ended = clock.elapsed();
        // What the two files hold together: the time before the loss and after the return.
        const double recorded_s = (before_loss + (ended - back)) / 1000.0;
        QVERIFY2(recorded_s > 6.5 && recorded_s < 9.5, qPrintable(QString::number(recorded_s)));
        QVERIFY(records_in(read_all(continuation)) >= 1);
        QVERIFY(read_all(continuation).endsWith("EOF"));
    }

    // The analyzer goes away while the external digitizer has the signal: choosing Internal
    // Digitizer again finds no analyzer, and instead of "Cannot open device" and the end of the
    // program the reconnector keeps trying until it is back, on the digitizer.
    void analyzer_lost_on_the_external_digitizer_comes_back() {
        auto window = connected_window();
        QVERIFY(window);
        SpecAController* c = window->controller();
        QVERIFY(wait_captures(c, 1));
        auto* internal = window->findChild<QAction*>("internal_digitizer_action");
        c->apply_device_settings({{"iq_output_path", QString("CONNECTOR")}});
        QCOMPARE(c->capture_status(), QString("pause"));
        sim.reset();
        QSignalSpy restored(window->reconnector(), &Reconnector::restored);
        internal->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window->reconnector()->active(), 20000);
        QCOMPARE(dialogs.warnings, QStringList());
        QVERIFY(!window->was_closed());
        QVERIFY(restart_sim_on_same_ports());
        QVERIFY(restored.wait(40000));
        QCOMPARE(c->state()->device_settings().value("iq_output_path").toString(),
                 QString("DIGITIZER"));
        QVERIFY(window->main_panel()->isEnabled());
        QVERIFY(wait_captures(c, 2));
        QCOMPARE(dialogs.warnings, QStringList());
    }

    void paused_capturing_stays_paused() {
        auto window = connected_window();
        QVERIFY(window);
        SpecAController* c = window->controller();
        QVERIFY(wait_captures(c, 1));
        c->apply_plot_options({{"cont_cap_mode", false}});
        c->set_pause_capture_mode();

        sim.reset();
        QTRY_VERIFY_WITH_TIMEOUT(window->reconnector()->active(), 10000);
        QSignalSpy restored(window->reconnector(), &Reconnector::restored);
        QVERIFY(restart_sim_on_same_ports());
        QVERIFY(restored.wait(40000));
        QCOMPARE(c->capture_status(), QString("pause"));
        QCOMPARE(c->plot_options().value("cont_cap_mode").toBool(), false);
        QCOMPARE(dialogs.warnings, QStringList());
    }

    // With the switch off in the Device menu, a loss is today's modal warning and nothing retries.
    void switched_off_it_warns_and_waits_for_the_operator() {
        auto window = connected_window();
        QVERIFY(window);
        QAction* entry = window->findChild<QAction*>("auto_reconnect");
        QVERIFY(entry);
        QVERIFY(entry->isChecked());
        QVERIFY(window->reconnector()->enabled());
        entry->trigger();
        QVERIFY(!window->reconnector()->enabled());
        QVERIFY(wait_captures(window->controller(), 1));

        sim.reset();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.warnings.size(), 1, 10000);
        QVERIFY(dialogs.warnings.first().startsWith("Warning|Lost the connection to the analyzer"));
        QVERIFY(!window->reconnector()->active());
    }

    // Device > Connect to the analyzer we hold takes the link over on purpose: no retrying.
    void planned_reconnect_is_not_a_loss() {
        auto window = connected_window();
        QVERIFY(window);
        SpecAController* c = window->controller();
        QVERIFY(wait_captures(c, 1));
        NRX* old = c->dut();
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        window->open_device(sim->address(), true);
        QVERIFY(finished.wait(15000));
        QTRY_VERIFY_WITH_TIMEOUT(c->dut() != old, 5000);
        QVERIFY(wait_captures(c, 2));
        QVERIFY(!window->reconnector()->active());
        QCOMPARE(window->link_status(), QString());
        QCOMPARE(dialogs.warnings, QStringList());
    }

    void waits_grow_to_thirty_seconds() {
        QCOMPARE(Reconnector::wait_ms(0), 1000);
        QCOMPARE(Reconnector::wait_ms(1), 2000);
        QCOMPARE(Reconnector::wait_ms(2), 4000);
        QCOMPARE(Reconnector::wait_ms(4), 16000);
        QCOMPARE(Reconnector::wait_ms(5), 30000);
        QCOMPARE(Reconnector::wait_ms(40), 30000);

        // An address where nothing answers: each failed attempt waits twice as long.
        SpecAController controller(nullptr, nullptr);
        Reconnector& reconnector = *controller.connector()->reconnector();
        QSignalSpy waiting(&reconnector, &Reconnector::waiting);
        reconnector.start(QStringLiteral("127.0.0.1:1"), QStringLiteral("test"));
        QTRY_VERIFY_WITH_TIMEOUT(waiting.count() >= 2, 20000);
        QCOMPARE(waiting.at(0).at(0).toInt(), 1000);
        QCOMPARE(waiting.at(1).at(0).toInt(), 2000);
        QCOMPARE(waiting.at(1).at(1).toInt(), 2);
        reconnector.stop();
        QVERIFY(!reconnector.active());
    }

    void continuation_names_never_overwrite() {
        QTemporaryDir dir;
        const QString base = dir.filePath("rec.csv");
        QCOMPARE(Reconnector::continuation_name(base), dir.filePath("rec (cont.).csv"));
        QFile(dir.filePath("rec (cont.).csv")).open(QIODevice::WriteOnly);
        QCOMPARE(Reconnector::continuation_name(base), dir.filePath("rec (cont. 2).csv"));
        // A continuation that is lost again counts on instead of growing its name.
        QCOMPARE(Reconnector::continuation_name(dir.filePath("rec (cont.).csv")),
                 dir.filePath("rec (cont. 2).csv"));
        QCOMPARE(Reconnector::continuation_name(dir.filePath("rec (cont. 2).csv")),
                 dir.filePath("rec (cont. 3).csv"));
        // A settings file left by an earlier continuation also keeps its name taken.
        QFile(dir.filePath("rec (cont. 2).csv.config")).open(QIODevice::WriteOnly);
        QCOMPARE(Reconnector::continuation_name(base), dir.filePath("rec (cont. 3).csv"));
    }
};

REGISTER_TEST(TestReconnect);

#include "test_reconnect.moc"

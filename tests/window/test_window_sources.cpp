// How the window meets its sources: a recording from the command line is drawn like a live
// start, a reconnect is not a lost link, and a lost link is reported once, after the link's own
// handling, with a title that says so. The dialog stand-in blocks in a nested event loop as the
// real modal box does, so a box opened inside a device callback would show here.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "displays/plot_tools.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "io/data_export.h"
#include "simulator.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qcustomplot.h>

#include <functional>
#include <memory>

namespace {

QString write_recording(const QTemporaryDir& dir) {
    const QString file = dir.filePath("rec.csv");
    CSVWriter writer(file, "Maker,Q7100X,REC123,3.1");
    QVector<double> spectrum(1001, -90.0);
    spectrum[500] = -20.0;
    for (int i = 0; i < 5; ++i)
        writer.write_data("SH", 2.39e9, 2.41e9, spectrum);
    writer.close();
    return file;
}

} // namespace

class TestWindowSources : public QObject {
    Q_OBJECT

    std::unique_ptr<NrxSimulator> sim;
    // A warning blocks as the real modal box does.
    FakeDialogs dialogs{FakeDialogs::Warning};

    std::unique_ptr<MainWindow> make_window(const QString& address, const QString& playback = {}) {
        auto window = std::make_unique<MainWindow>(address, playback, false, false, qApp, nullptr);
        window->set_dialogs(&dialogs);
        return window;
    }

    static bool wait_captures(SpecAController* controller, int count) {
        QSignalSpy captures(controller, &SpecAController::capture_receive);
        return QTest::qWaitFor([&] { return captures.count() >= count; }, 20000);
    }

    std::unique_ptr<MainWindow> connected_window() {
        auto window = make_window(sim->address());
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        if (!finished.wait(15000) || !finished.first().first().toBool())
            return nullptr;
        return window;
    }

private slots:
    void initTestCase() {
        SimulatorOptions options;
        options.serial = "SIM0815";
        sim = std::make_unique<NrxSimulator>(options);
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
    }
    void init() { dialogs = FakeDialogs(FakeDialogs::Warning); }
    void cleanupTestCase() { sim.reset(); }

    // No companion settings file: the first record must still reach trace 1's curve.
    void command_line_recording_is_drawn_on_trace_1() {
        QTemporaryDir dir;
        auto window = make_window(QString(), write_recording(dir));
        Trace* trace = window->main_panel()->plot()->traces().at(0);
        QTRY_VERIFY_WITH_TIMEOUT(trace->has_data(), 5000);
        QCOMPARE(trace->data().size(), 1001);
        QCOMPARE(trace->data().at(500), -20.0);
        // The curve takes its points when the plot is next painted, which may come later.
        QTRY_VERIFY_WITH_TIMEOUT(trace->curve()->data()->size() > 0, 5000);
        QVERIFY(dialogs.warnings.isEmpty());
    }

    void unplayable_recording_goes_on_to_the_given_analyzer() {
        QTemporaryDir dir;
        auto window = make_window(sim->address(), dir.filePath("missing.csv"));
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY(dialogs.warnings.first().startsWith("Warning|Cannot open recording"));
        QVERIFY(wait_captures(window->controller(), 1));
    }

    // Device > Connect to the analyzer we hold: the old link closes and the new one is served. That
    // is no lost connection; a box raised for it used to let the old device be freed under its
    // link.
    void reconnecting_the_same_analyzer_is_not_a_lost_link() {
        auto window = connected_window();
        QVERIFY(window);
        SpecAController* controller = window->controller();
        QVERIFY(wait_captures(controller, 1));
        NRX* old = controller->dut();
        dialogs.done = [&] { return controller->dut() != old; };
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        window->open_device(sim->address(), true);
        QVERIFY(finished.wait(15000));
        QTRY_VERIFY_WITH_TIMEOUT(controller->dut() != old, 5000);
        QVERIFY(wait_captures(controller, 2));
        QCOMPARE(dialogs.warnings, QStringList());
        QVERIFY(window->windowTitle().contains("Connected to"));
    }

    // With automatic reconnection switched off, a lost link is the operator's to handle.
    void lost_link_is_reported_once_and_titled() {
        auto window = connected_window();
        QVERIFY(window);
        SpecAController* controller = window->controller();
        controller->apply_options({{"auto_reconnect", false}});
        QVERIFY(wait_captures(controller, 1));
        // While the box is open the device goes away for good, as another attachment would make
        // it; returning into a freed link would crash here.
        auto other = std::make_shared<NRX>(Q7100XProperties(), "Maker,Q7100X,OTHER1,1.0");
        NRX* lost = controller->dut();
        QStringList titles_seen; // the window title while each box was open
        dialogs.while_open = [&] {
            titles_seen << window->windowTitle();
            controller->set_device(other);
        };
        dialogs.done = [&] { return controller->dut() == other.get(); };

        // The analyzer hangs up: our link drops.
        sim->hang_up();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.warnings.size(), 1, 10000);
        QVERIFY(dialogs.warnings.first().startsWith("Warning|Lost the connection to the analyzer"));
        QVERIFY2(titles_seen.first().contains("Disconnected from"),
                 qPrintable(titles_seen.first()));
        QVERIFY(controller->dut() != lost);

        // Connecting again is not another loss, and the title says connected again.
        dialogs.while_open = nullptr;
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        window->open_device(sim->address(), true);
        QVERIFY(finished.wait(15000));
        QVERIFY(wait_captures(controller, 2));
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY(window->windowTitle().contains("Connected to"));
    }
};

REGISTER_TEST(TestWindowSources);

#include "test_window_sources.moc"

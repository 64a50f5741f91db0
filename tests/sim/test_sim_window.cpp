// The one-client rule as operators meet it: a window holds the analyzer, and nrx-cli or a second
// window is told who holds it, while the first window goes on capturing undisturbed.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "simulator.h"
#include "window/main_window.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestSimWindow : public QObject {
    Q_OBJECT
private slots:
    void a_held_analyzer_refuses_others_and_keeps_its_window() {
        NrxSimulator sim{SimulatorOptions()};
        QVERIFY(sim.start());
        FakeDialogs dialogs;
        auto window = std::make_unique<MainWindow>(sim.address(), QString(), false, false, qApp);
        window->set_dialogs(&dialogs);
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.first().first().toBool());
        QSignalSpy captures(window->controller(), &SpecAController::capture_receive);
        QVERIFY(captures.wait(20000));

        // nrx-cli identify, as the README suggests: refused with the holder's name, status 1.
        QProcess cli;
        cli.start(QCoreApplication::applicationDirPath() + "/nrx-cli",
                  {"identify", sim.address(), "--timeout", "20"});
        QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 60000);
        QCOMPARE(cli.exitCode(), 1);
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(err.contains(": in use by 127.0.0.1:"), qPrintable(err));

        // A second window says the same in its warning.
        FakeDialogs other_dialogs;
        {
            MainWindow other(sim.address(), QString(), false, false, qApp);
            other.set_dialogs(&other_dialogs);
            other.controller()->apply_options({{"auto_reconnect", false}});
            QSignalSpy other_finished(&other, &MainWindow::connection_finished);
            QVERIFY(other_finished.wait(20000));
            QCOMPARE(other_finished.first().first().toBool(), false);
            QCOMPARE(other_dialogs.warnings.size(), 1);
            QVERIFY2(other_dialogs.warnings.first().startsWith(
                         QString("Warning|Cannot open device at %1: in use by 127.0.0.1:")
                             .arg(sim.address())),
                     qPrintable(other_dialogs.warnings.first()));
        }
        // The closed window asked the application to quit; one turn of its loop clears that.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();

        // The first window never noticed: still connected, still capturing, nothing to say.
        const int before = captures.count();
        QTRY_VERIFY_WITH_TIMEOUT(captures.count() >= before + 3, 20000);
        QVERIFY(window->windowTitle().contains("Connected to"));
        QCOMPARE(dialogs.warnings, QStringList());
    }
};

REGISTER_TEST(TestSimWindow);
#include "test_sim_window.moc"

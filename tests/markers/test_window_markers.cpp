// The marker table in the real window: connected to the simulated analyzer, four markers (one of
// them a delta marker) found by peak searches, the table switched on in the plot stack. With
// MARKERS_SCREENSHOT naming a file, the screen is saved there once the table shows (run under
// xvfb-run with QT_QPA_PLATFORM=xcb for a picture of the window).

#include "markers_tests.h"

#include "displays/plot_widget.h"
#include "displays/table_widgets.h"
#include "simulator.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <qcustomplot.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QtTest>

class WindowMarkerTests : public QObject {
    Q_OBJECT

private slots:
    void table_in_the_plot_stack_shows_the_markers();
};

void WindowMarkerTests::table_in_the_plot_stack_shows_the_markers() {
    NrxSimulator sim{SimulatorOptions()};
    QVERIFY(sim.start());
    FakeDialogs dialogs;
    MainWindow window(sim.address(), QString(), false, false, qApp, nullptr);
    window.set_dialogs(&dialogs);
    QSignalSpy finished(&window, &MainWindow::connection_finished);
    QVERIFY(finished.wait(20000));
    QVERIFY(finished.first().first().toBool());
    SpecAController* c = window.controller();
    QSignalSpy captures(c, &SpecAController::capture_receive);

    auto* table = window.main_panel()->findChild<DisplayTable*>();
    QVERIFY(table);
    QCOMPARE(window.main_panel()->plot_stack()->indexOf(table), 1);
    QVERIFY(!table->isVisible());

    c->apply_settings({{"center", values::real(1.65e9)},
                       {"span", values::real(1.7e9)},
                       {"fstart", values::real(0.8e9)},
                       {"fstop", values::real(2.5e9)}});
    c->apply_device_settings({{"freq", values::real(1.65e9)}});
    QVERIFY(QTest::qWaitFor([&] { return captures.count() >= 4; }, 20000));
    // Between captures: marker 1 on the highest tone, markers 2 and 3 on the highest in views
    // zoomed onto the 915 MHz and 1500 MHz tones.
    QCPAxis* x = window.main_panel()->plot()->spectral_plot()->xAxis;
    const double views[3][2] = {{0.8e9, 2.5e9}, {0.85e9, 1.0e9}, {1.4e9, 1.6e9}};
    for (int m = 0; m < 3; ++m) {
        x->setRange(views[m][0], views[m][1]);
        c->apply_marker_options(m, {"type", "enabled"}, {QStringLiteral("Normal"), true});
        c->apply_marker_options(m, {"peak"}, {true});
    }
    c->apply_marker_options(3, {"type", "enabled"}, {QStringLiteral("Normal"), true});
    c->apply_marker_options(3, {"freq"}, {values::real(1.2e9)});
    c->apply_marker_options(3, {"type"}, {QStringLiteral("Delta 2")});
    c->apply_marker_options(-1, {"selected_marker", "show_table"}, {values::whole(3), true});
    QVERIFY(table->isVisible());
    const int seen = captures.count();
    QVERIFY(QTest::qWaitFor([&] { return captures.count() >= seen + 3; }, 20000));

    MarkerTable* rows = table->table();
    for (int m = 0; m < 4; ++m) {
        QCOMPARE(rows->item(m + 1, 0)->text(), QString::number(m + 1));
        QVERIFY(rows->item(m + 1, 4)->text() != QStringLiteral("---"));
    }
    QCOMPARE(rows->item(4, 1)->text(), QStringLiteral("Delta 2"));
    QVERIFY(rows->item(4, 4)->text().endsWith(QStringLiteral(" dB")));
    QVERIFY(rows->item(5, 0)->text().isEmpty());

    const QString shot = qEnvironmentVariable("MARKERS_SCREENSHOT");
    if (!shot.isEmpty()) {
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(shot));
        qInfo("screenshot saved to %s", qPrintable(shot));
    }
}

int run_window_marker_tests(int argc, char** argv) {
    WindowMarkerTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_window_markers.moc"

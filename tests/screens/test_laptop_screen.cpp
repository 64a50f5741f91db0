// The window on a laptop's 1366 x 768 screen, under a real X server: its minimum height leaves
// room for the title bar and a task bar, with the line at its foot shown, and the spectrum keeps
// a usable share of the height when the marker table, the spectrogram and persistence, or all of
// them are on.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "core/reconnector.h"
#include "displays/plot_widget.h"
#include "simulator.h"
#include "widgets/plot_window_widget.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <memory>

namespace {

// What a 1366 x 768 laptop leaves a window: its height less a task bar and a title bar.
constexpr int LAPTOP_WINDOW_HEIGHT = 700;
// The spectrum plot is usable with its axis labels apart: a third of the plot column at least,
// and never under this many pixels.
constexpr int USABLE_SPECTRUM_PX = 200;

} // namespace

class TestLaptopScreen : public QObject {
    Q_OBJECT

    FakeDialogs dialogs;
    std::unique_ptr<NrxSimulator> sim;

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (the test runs itself under xvfb-run)");
        sim = std::make_unique<NrxSimulator>(SimulatorOptions());
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
    }
    void cleanupTestCase() { sim.reset(); }

    void fits_a_laptop_screen_with_any_view_on() {
        auto window = std::make_unique<MainWindow>(sim->address(), QString(), false, false, qApp);
        window->set_dialogs(&dialogs);
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        QVERIFY(finished.wait(15000));
        QVERIFY(finished.first().first().toBool());
        SpecAController* c = window->controller();

        // The line at the foot comes with a lost link; the analyzer comes back meanwhile.
        c->apply_options({{"auto_reconnect", true}});
        sim->set_misbehaviour(Misbehaviour::CloseMidPacket);
        QTRY_VERIFY_WITH_TIMEOUT(!window->link_status().isEmpty(), 20000);
        sim->set_misbehaviour(Misbehaviour::None);
        QTRY_VERIFY_WITH_TIMEOUT(window->link_status().startsWith("Reconnected"), 40000);

        const QRect screen = window->screen()->geometry();
        QCOMPARE(screen.size(), QSize(1366, 768));
        auto* stack = window->findChild<QSplitter*>("plot_stack");
        QWidget* spectrum = window->main_panel()->plot()->spectral_window();
        QVERIFY(stack && spectrum);

        struct Case {
            const char* name;
            OptionMap options;
            OptionMap markers;
        };
        const QList<Case> cases{
            {"spectrum alone", {}, {}},
            {"marker table", {}, {{"show_table", true}}},
            {"spectrogram and persistence",
             {{"waterfall_plot", true}, {"persistence_plot", true}},
             {}},
            {"everything",
             {{"waterfall_plot", true}, {"persistence_plot", true}},
             {{"show_table", true}}},
        };
        for (const Case& shown : cases) {
            c->apply_options({{"waterfall_plot", false}, {"persistence_plot", false}});
            c->apply_marker_options(-1, {"show_table"}, {false});
            if (!shown.options.isEmpty())
                c->apply_options(shown.options);
            for (const auto& [key, value] : shown.markers)
                c->apply_marker_options(-1, {key}, {value});
            window->showNormal();
            window->setGeometry(QRect(0, 0, 1366, LAPTOP_WINDOW_HEIGHT));
            QCoreApplication::processEvents();
            const int minimum = window->minimumSizeHint().height();
            QVERIFY2(std::max(minimum, window->minimumHeight()) <= LAPTOP_WINDOW_HEIGHT,
                     qPrintable(QString("%1: minimum height %2 px, %3 px set")
                                    .arg(shown.name)
                                    .arg(minimum)
                                    .arg(window->minimumHeight())));
            QTRY_COMPARE(window->height(), LAPTOP_WINDOW_HEIGHT);
            // The foot line lies inside the window, not below the screen.
            QWidget* foot = window->findChild<QWidget*>("link_status");
            QVERIFY(foot && foot->isVisible());
            const QPoint foot_bottom = foot->mapTo(window.get(), QPoint(0, foot->height()));
            QVERIFY2(foot_bottom.y() <= window->height(), shown.name);
            // VANTRA_SCREENSHOT_DIR: a picture of each case, to look at.
            if (const QString dir = qEnvironmentVariable("VANTRA_SCREENSHOT_DIR"); !dir.isEmpty())
                window->grab().save(
                    QString("%1/laptop-%2.png").arg(dir, QString(shown.name).replace(' ', '-')));
            const int share = spectrum->height();
            QVERIFY2(share >= USABLE_SPECTRUM_PX && share * 3 >= stack->height(),
                     qPrintable(QString("%1: spectrum %2 px of %3 px")
                                    .arg(shown.name)
                                    .arg(share)
                                    .arg(stack->height())));
        }
        window->close();
    }
};

REGISTER_TEST(TestLaptopScreen);

#include "test_laptop_screen.moc"

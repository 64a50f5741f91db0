// Pictures of the waterfall for the documentation, taken from the real window against the
// simulator on a real X server: scripts/screenshot-waterfall runs this under Xvfb at each screen
// size with VANTRA_SCREENSHOT_DIR set; without it there is nothing to do.

#include "history_tests.h"

#include "core/controller.h"
#include "displays/plot_widget.h"
#include "displays/waterfall_widget.h"
#include "simulator.h"
#include "support/screen_shots.h"
#include "support/sim_window.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

class TestWaterfallScreens : public QObject {
    Q_OBJECT
private slots:
    void pictures() {
        const QString dir = screenshot_dir();
        if (dir.isEmpty())
            QSKIP("pictures only under an X server, with VANTRA_SCREENSHOT_DIR set");
        const QSize screen = QGuiApplication::primaryScreen()->size();
        const bool laptop = laptop_screen();

        SimWindow rig;
        QString error;
        QVERIFY2(rig.start(SimulatorOptions{}, 20000, &error), qPrintable(error));
        MainWindow& window = *rig.window;
        // A laptop screen leaves about 700 px for the window.
        window.setGeometry(0, 0, screen.width(), laptop ? 700 : screen.height() - 30);
        SpecAController* c = window.controller();
        Plot* plot = window.main_panel()->plot();
        ThreadedWaterfallPlotWidget* waterfall = plot->waterfall_window();
        c->apply_settings(
            {{"center", 675e6}, {"span", 550e6}, {"fstart", 400e6}, {"fstop", 950e6}});
        c->apply_options({{"waterfall_plot", true}});
        // A history of this session alone (after the window chose its own folder).
        QTemporaryDir history;
        QTRY_VERIFY(waterfall->isVisible());
        waterfall->use_history_folder(history.path());
        // Enough history for a screenful looked back to.
        QTRY_VERIFY_WITH_TIMEOUT(waterfall->image_widget()->height() > 100, 20000);
        const int wanted = waterfall->image_widget()->height() + 25;
        QTRY_VERIFY_WITH_TIMEOUT(
            int(waterfall->history_store()->rows_before(1e12, wanted).size()) >= wanted, 180000);
        // Looking back a little, with the two markers on two of the burst's rows.
        QSignalSpy scrolled(waterfall->renderer(), &_WaterfallImageRenderer::sigNewImageReady);
        waterfall->scroll_rows(20);
        QVERIFY(scrolled.wait(10000));
        _WaterfallImageWidget* image = waterfall->image_widget();
        const QRect area = plot->spectral_plot()->axisRect()->rect();
        const int x = int(plot->spectral_plot()->xAxis->coordToPixel(433.92e6)) - area.left();
        int first = -1;
        int second = -1;
        for (int y = 0; y < image->height() && second < 0; ++y) {
            const bool on =
                qRed(image->frame().pixel(x, y)) > 150 || qGreen(image->frame().pixel(x, y)) > 150;
            if (on && first < 0)
                first = y;
            else if (on && first >= 0 && y > first + 8)
                second = y;
        }
        waterfall->mark(0, x, std::max(0, first));
        waterfall->mark(1, x + 40, std::max(0, second));
        // Painted with the markers before the picture is taken.
        QVERIFY(shoot_screen(dir + "/waterfall" + screen_suffix() + ".png"));
        if (!laptop)
            QVERIFY(waterfall->export_png(dir + "/waterfall-export.png"));
        c->set_pause_capture_mode();
    }
};

REGISTER_TEST(TestWaterfallScreens);
#include "test_waterfall_screens.moc"

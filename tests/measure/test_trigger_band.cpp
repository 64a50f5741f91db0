// The level trigger's band on the plot and the trigger panel edit one setting: a drag on the plot
// reaches the analyzer state and the panel, a panel edit moves the band.

#include "panel_bench.h"
#include "support/test_registry.h"

#include "displays/plot_tools.h"
#include "displays/plot_widget.h"
#include "tools/trigger_controls.h"
#include "widgets/plot_window_widget.h"

#include <qcustomplot.h>

#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QtTest>

namespace {

OptionMap trigger_of(const SpecAController& c) {
    return c.state()->device_setting("trigger").value<OptionMap>();
}

// A left-button drag on the plot from one point to another, in data coordinates (Hz, dBm).
void drag(QCustomPlot* plot, QPointF from, QPointF to) {
    auto pixel = [plot](QPointF at) {
        return QPointF(plot->xAxis->coordToPixel(at.x()), plot->yAxis->coordToPixel(at.y()));
    };
    auto send = [plot](QEvent::Type type, QPointF at, Qt::MouseButton button,
                       Qt::MouseButtons held) {
        QMouseEvent event(type, at, plot->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(plot, &event);
    };
    send(QEvent::MouseMove, pixel(from), Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, pixel(from), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (pixel(from) + pixel(to)) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, pixel(to), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, pixel(to), Qt::LeftButton, Qt::NoButton);
}

// Width of one pixel of the frequency axis, Hz.
double hz_per_pixel(QCustomPlot* plot) {
    return plot->xAxis->range().size() / plot->axisRect()->width();
}

} // namespace

class TestTriggerBand : public QObject {
    Q_OBJECT

private slots:
    void band_and_panel_edit_one_trigger() {
        PanelBench b;
        QWidget host;
        Plot plot(&b.c, &host);
        TriggerControls panel(&b.c);
        QVERIFY(b.attach());
        QCustomPlot* p = plot.spectral_plot();
        plot.spectral_window()->setGeometry(0, 0, 900, 500);
        host.resize(900, 500);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        b.block_window(2450e6, 100e6);
        plot.center_view(2400e6, 2500e6);
        p->replot();
        triggerControl* band = plot.trigger_control();
        QVERIFY(!band->on_plot());

        auto* type = panel.findChild<QComboBox*>("trigger_type");
        auto* start = panel.findChild<QDoubleSpinBox*>("trigger_fstart");
        auto* stop = panel.findChild<QDoubleSpinBox*>("trigger_fstop");
        auto* level = panel.findChild<QDoubleSpinBox*>("trigger_amplitude");

        // A level trigger from the panel puts the band on the plot; panel edits move it.
        QVERIFY(choose(type, "Level"));
        QVERIFY(band->on_plot());
        QCOMPARE(band->fstart(), 2425e6);
        QCOMPARE(band->fstop(), 2475e6);
        type_value(level, "-60");
        type_value(start, "2430");
        QCOMPARE(band->fstart(), 2430e6);
        QCOMPARE(band->fstop(), 2475e6);
        QCOMPARE(band->amplitude(), -60.0);
        QCOMPARE(band->topLeft->coords(), QPointF(2430e6, -60));
        QVERIFY(p->yAxis->range().contains(-60) && p->yAxis->range().contains(-90));
        p->replot();
        QVERIFY(p->axisRect()->width() > 300);

        // The stop handle dragged past the start one: the analyzer gets the band in order, and
        // the panel and the band show it.
        const double tolerance = 2 * hz_per_pixel(p);
        drag(p, {2475e6, -90}, {2410e6, -90});
        OptionMap t = trigger_of(b.c);
        QCOMPARE(t.value("type").toString(), QString("LEVEL"));
        QVERIFY2(std::abs(t.value("fstart").toDouble() - 2410e6) <= tolerance,
                 qPrintable(t.value("fstart").toString()));
        QCOMPARE(t.value("fstop").toDouble(), 2430e6);
        QCOMPARE(t.value("amplitude").toDouble(), -60.0);
        QCOMPARE(start->value() * 1e6, std::round(t.value("fstart").toDouble()));
        QCOMPARE(stop->value(), 2430.0);
        QCOMPARE(band->fstart(), t.value("fstart").toDouble());
        QCOMPARE(band->fstop(), 2430e6);
        p->replot();

        // The level handle dragged up raises the level only.
        drag(p, {2420e6, -60}, {2420e6, -40});
        t = trigger_of(b.c);
        QVERIFY2(std::abs(t.value("amplitude").toDouble() - (-40.0)) < 1.0,
                 qPrintable(t.value("amplitude").toString()));
        QCOMPARE(t.value("fstop").toDouble(), 2430e6);
        QCOMPARE(level->value(), std::round(t.value("amplitude").toDouble() * 100) / 100);
        QCOMPARE(band->amplitude(), t.value("amplitude").toDouble());

        // Free run takes the band off the plot; a sweep does too.
        QVERIFY(choose(type, "Free Run"));
        QVERIFY(!band->on_plot());
        QVERIFY(!band->fstart_line->visible());
        QVERIFY(choose(type, "Level"));
        QVERIFY(band->on_plot());
        b.c.apply_settings({{"capturemode", QStringLiteral("Sweep")}});
        QVERIFY(!band->on_plot());
    }
};

REGISTER_TEST(TestTriggerBand);

#include "test_trigger_band.moc"

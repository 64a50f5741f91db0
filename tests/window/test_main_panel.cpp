// The main panel's own jobs, driven through its slots: the view range and capture time from each
// capture, the waterfall range it keeps, and which optional windows it shows.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "displays/plot_widget.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QSignalSpy>
#include <QTest>
#include <qcustomplot.h>

#include <memory>

namespace {

// n evenly spaced frequencies including both ends: 1e9 to 2e9 in 801 points gives steps of 1.25e6.
// n must be at least 2, because n - 1 is the divisor.
QVector<double> axis(double start, double stop, int n) {
    QVector<double> f(n);
    for (int i = 0; i < n; ++i) {
        f[i] = start + (stop - start) * i / (n - 1);
    }
    return f;
}

} // namespace

// A fresh window is built before each test and destroyed after it, so options changed in one test
// do not reach the next.
class TestMainPanel : public QObject {
    Q_OBJECT

    FakeDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    // Panel and controller are borrowed from the window. init sets both pointers again, and they
    // must not be used after cleanup.
    MainPanel* panel = nullptr;
    SpecAController* controller = nullptr;

    // Makes a separate state from the controller's current one plus the overrides. It is meant for
    // the panel's slot; the controller keeps its own state.
    SpecAStatePtr state_with(const OptionMap& overrides) {
        return std::make_shared<SpecAState>(controller->state().get(), overrides);
    }

    // Hands the panel a flat spectrum at -80 by calling its slot directly, so no device is needed
    // and the results can be checked as soon as the call returns.
    void capture(double start, double stop, int n) {
        const QVector<double> power(n, -80.0);
        panel->capture_received(controller->state(), axis(start, stop, n), nullptr, power, nullptr,
                                QVariant());
    }

    QCPRange view() const { return panel->plot()->spectral_plot()->xAxis->range(); }

private slots:
    void init() {
        window = std::make_unique<MainWindow>(QString(), QString(), false, false, qApp, nullptr);
        window->set_dialogs(&dialogs);
        panel = window->main_panel();
        controller = window->controller();
    }

    void cleanup() { window.reset(); }

    void capture_sets_view_and_capture_time_without_waterfall() {
        QSignalSpy plots(controller, &SpecAController::plot_change);
        capture(1e9, 2e9, 801);
        QCOMPARE(view().lower, 1e9);
        QCOMPARE(view().upper, 2e9);
        QVERIFY(!panel->waterfall_range().has_value());
        QVERIFY(!plots.isEmpty());
        const QList<QVariant> last = plots.last();
        // The second argument of plot_change lists the names of the options that changed.
        QVERIFY(last.at(1).toStringList().contains("capture_time"));
        const double seconds = controller->plot_options().value("capture_time").toDouble();
        QVERIFY(seconds >= 0.0 && seconds < 60.0);
    }

    // Captures come faster than one per millisecond: each still gets a time of its own, which
    // the sweep-time read-out and the remote port's SWE:TIME? show.
    void back_to_back_captures_each_have_a_time() {
        for (int i = 0; i < 5; ++i) {
            capture(1e9, 2e9, 801);
            const double seconds = controller->plot_options().value("capture_time").toDouble();
            // Strictly above zero: a time rounded to whole milliseconds could come out as 0 for
            // captures that follow each other this closely.
            QVERIFY2(seconds > 0.0 && seconds < 1.0, qPrintable(QString::number(seconds)));
        }
    }

    void empty_capture_is_ignored() {
        capture(1e9, 2e9, 801);
        QSignalSpy plots(controller, &SpecAController::plot_change);
        // The values left by the valid capture are the reference: an empty one must change neither
        // the time nor the view, and must emit no plot change.
        const double before = panel->last_capture_time();
        panel->capture_received(controller->state(), {}, nullptr, {}, nullptr, QVariant());
        QVERIFY(plots.isEmpty());
        QCOMPARE(panel->last_capture_time(), before);
        QCOMPARE(view().lower, 1e9);
    }

    void waterfall_range_follows_span_and_bins() {
        controller->apply_options({{"waterfall_plot", true}});
        capture(1e9, 2e9, 801);
        const auto first = panel->waterfall_range();
        QVERIFY(first.has_value());
        QCOMPARE(*first, MainPanel::WaterfallRange(1e9, 2e9, 801));
        capture(1e9, 2e9, 801);
        // The same span and number of bins must leave the stored range equal to the first one.
        QCOMPARE(panel->waterfall_range(), first);
        capture(1e9, 2e9, 1601); // same window, more bins
        QCOMPARE(*panel->waterfall_range(), MainPanel::WaterfallRange(1e9, 2e9, 1601));
        // With the waterfall off and persistence on, the range must still follow the captures,
        // here to 3e9 to 4e9.
        controller->apply_options({{"waterfall_plot", false}, {"persistence_plot", true}});
        capture(3e9, 4e9, 1601);
        QCOMPARE(*panel->waterfall_range(), MainPanel::WaterfallRange(3e9, 4e9, 1601));
    }

    void sweeping_hides_the_iq_window() {
        QWidget* iq = panel->plot()->iq_window();
        controller->apply_options({{"iq_plots", true}});
        // Only the capture mode changes; the iq_plots option stays on throughout. That is why the
        // window must come back by itself when the mode returns to Capture.
        panel->state_changed(state_with({{"capturemode", QString("Sweep")}}), {"capturemode"});
        // isHidden is used since the main window is not shown in this test: isVisible would be
        // false for a child widget in either case.
        QVERIFY(iq->isHidden());
        panel->state_changed(state_with({{"capturemode", QString("Capture")}}), {"capturemode"});
        QVERIFY(!iq->isHidden());
        controller->apply_options({{"iq_plots", false}});
        QVERIFY(iq->isHidden());
    }

    void baseband_mode_shows_its_whole_range() {
        NRX bare(Q7300XProperties());
        panel->device_changed(&bare);
        // The whole settings map is copied and one entry replaced, because the override replaces
        // device_settings as a unit. The change itself is reported by its dotted name.
        OptionMap settings = controller->state()->device_settings();
        settings.insert("rfe_mode", QString("DD"));
        panel->state_changed(state_with({{"device_settings", QVariant::fromValue(settings)}}),
                             {"device_settings.rfe_mode"});
        const DeviceProperties properties = Q7300XProperties();
        QCOMPARE(view().lower, properties.min_tunable("DD"));
        QCOMPARE(view().upper, properties.full_bw("DD"));
        // bare is a local object, so the panel is told that there is no device before it goes out
        // of scope.
        panel->device_changed(nullptr);
    }

    void click_reports_the_main_window() {
        QSignalSpy apps(controller, &SpecAController::app_change);
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(1, 1));
        QVERIFY(!apps.isEmpty());
        QCOMPARE(controller->app_options().value("app_click").toString(), QString("MAIN WINDOW"));
    }
};

REGISTER_TEST(TestMainPanel);

#include "test_main_panel.moc"

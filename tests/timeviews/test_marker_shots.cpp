// Pictures of the marker and measurement panels' new parts in the window against the simulated
// analyzer: the marker functions with the marker and peak tables, ACPR with its bands, zero
// span. Only with MARKER_SHOTS naming a folder (run on a virtual screen of the size wanted);
// otherwise every case is skipped.

#include "scene_window.h"
#include "support/screen_shots.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "simulator.h"
#include "window/main_window.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace {

struct ShotWindow : SceneWindow {
    // The empty size makes SceneWindow::start() fill the screen's free area, so the virtual
    // screen's size decides the size of the picture.
    bool start(const Scene& scene) { return SceneWindow::start(scene, QSize()); }
    // Derives both edges from centre and span: 3000e6 with 40e6 gives 2980e6 to 3020e6. It returns
    // without waiting for the change to take effect, so callers follow it with captures().
    void tune(double center, double span) {
        SpecAController* c = controller();
        c->apply_settings({{"center", center},
                           {"span", span},
                           {"fstart", center - span / 2},
                           {"fstop", center + span / 2}});
        c->apply_device_settings({{"freq", center}});
    }
    // Clicks the first push button whose text matches exactly; with no match it does nothing and
    // the test goes on.
    void panel(const QString& text) {
        if (QPushButton* b = button(window.get(), text))
            b->click();
    }
};

// Everything placed here lies within the 2980e6 to 3020e6 the tests tune to. The default scene's
// bursts stay, which the zero-span picture relies on; each test clears the signals it does not
// want.
Scene shot_scene() {
    Scene s = default_scene();
    s.tones = {{2990e6, -40.0}, {2996e6, -62.0}, {3004e6, -55.0}, {3012e6, -75.0}};
    s.wideband = {{3000e6, 3.84e6, -40.0}, {3005e6, 3.84e6, -70.0}};
    s.spurs = {};
    return s;
}

} // namespace

class MarkerShots : public QObject {
    Q_OBJECT

    QString dir() const { return qEnvironmentVariable("MARKER_SHOTS"); }

private slots:
    // Qt Test runs this before each test function, and a skip here keeps the function's body from
    // running, so no simulator or window is started.
    void init() {
        if (dir().isEmpty())
            QSKIP("pictures only with MARKER_SHOTS set");
    }

    void marker_functions_and_peak_table() {
        Scene scene = shot_scene();
        scene.wideband.clear();
        ShotWindow w;
        QVERIFY(w.start(scene));
        w.controller()->apply_device_settings({{"attenuator", QVariant::fromValue<qlonglong>(0)}});
        w.tune(3000e6, 40e6);
        QVERIFY(w.captures(4));
        w.panel(QStringLiteral("Markers / Peaks"));
        w.controller()->apply_marker_options(0, {"type", "enabled"}, {QString("Normal"), true});
        w.controller()->apply_marker_options(0, {"peak"}, {true});
        w.controller()->apply_marker_options(0, {"function", "ndb"}, {QString("N dB"), 3.0});
        w.controller()->apply_marker_options(1, {"type", "enabled"}, {QString("Normal"), true});
        // 3008e6 lies midway between the scene's tones at 3004e6 and 3012e6, so this marker sits
        // away from both.
        w.controller()->apply_marker_options(1, {"freq", "function", "function_span"},
                                             {3008e6, QString("Noise"), 1e6});
        w.controller()->apply_marker_options(-1, {"show_table", "peak_table", "selected_marker"},
                                             {true, true, qlonglong(0)});
        // Counting starts afresh at each call, so these six captures all arrive after the marker
        // settings were applied.
        QVERIFY(w.captures(6));
        w.grab_screen(dir(), QStringLiteral("marker-functions"));
    }

    void acpr_and_zero_span() {
        Scene scene = shot_scene();
        scene.tones.clear();
        ShotWindow w;
        QVERIFY(w.start(scene));
        w.controller()->apply_device_settings({{"attenuator", QVariant::fromValue<qlonglong>(0)}});
        w.tune(3000e6, 40e6);
        QVERIFY(w.captures(4));
        w.panel(QStringLiteral("Measurements"));
        for (QPushButton* b : w.window->findChildren<QPushButton*>("acpr_button"))
            b->click();
        QVERIFY(w.captures(12));
        w.grab_screen(dir(), QStringLiteral("acpr"));

        // Zero span on the burst of the default scene.
        for (QPushButton* b : w.window->findChildren<QPushButton*>("acpr_button"))
            b->click();
        // shot_scene() leaves the bursts as default_scene() made them, so this frequency is also
        // right for the running simulator.
        const SceneBurst burst = default_scene().bursts.first();
        w.controller()->apply_plot_options({{"zero_span", true}, {"time_span", 2.0}});
        w.tune(burst.freq, 20e6);
        // Waits for a number of captures, not for the two seconds of the time axis to pass.
        QVERIFY(w.captures(40));
        w.grab_screen(dir(), QStringLiteral("zero-span-panel"));
    }
};

REGISTER_TEST(MarkerShots);
#include "test_marker_shots.moc"

// The tool column in the real window against a simulated analyzer: the capture buttons, the panel
// selector, the trace panel driving the plot's traces, the display toggles, the GPS block and the
// device dialog, Preset, and Load Data with a recording made from the live analyzer.

#include "support/sim_window.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "displays/plot_tools.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "simulator.h"
#include "tools/device_dialog.h"
#include "tools/gps_widget.h"
#include "tools/gui_controls.h"
#include "tools/tool_panels.h"
#include "tools/trace_controls.h"
#include "widgets/colors.h"
#include "widgets/selector_buttons.h"
#include "widgets/widgets.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Upper bound in milliseconds, not a delay: the waits below return as soon as their condition
// holds, so a generous value costs time only when a test is about to fail.
constexpr int WAIT_MS = 15000;
constexpr double BURST_FREQ = 433.92e6;

// Highest value of power within `half_width` Hz of f.
double peak_near(const QVector<double>& freq, const QVector<double>& power, double f,
                 double half_width) {
    // Starting from minus infinity means that a window without bins returns minus infinity. That
    // fails a "louder than" check but passes a "quieter than" one. A NaN bin is skipped, because
    // std::max keeps its first argument when the comparison is false.
    double best = -INFINITY;
    // The loop ends at the shorter vector, so frequencies and powers of unequal length cannot be
    // read past their end. A bin exactly half_width away still counts.
    for (int i = 0; i < freq.size() && i < power.size(); ++i)
        if (std::abs(freq[i] - f) <= half_width)
            best = std::max(best, power[i]);
    return best;
}

bool is_bold(const QPushButton* b) {
    return b->font().bold();
}

} // namespace

// The slots share one window and run in the order they are declared, and several build on what an
// earlier one left behind. For example, the View/Blank test expects trace 2 to be in Max Hold from
// the test before it. Moving, removing or running a slot alone can therefore break others.
class TestColumn : public QObject {
    Q_OBJECT

    SimWindow rig;
    // This and the two pointers below are borrowed from the window in rig and never deleted here.
    // They stay null until initTestCase fills them and must not be used after cleanupTestCase has
    // reset the window.
    SpecAController* c = nullptr;
    GUIControls* column = nullptr;
    Plot* plot = nullptr;

    // Every spectrum that reached the window: its count, and the last one with its state.
    int captures = 0;
    // Frequencies and powers are stored together in one handler call, so between events the two
    // vectors belong to the same capture and can be compared bin by bin.
    QVector<double> last_freq;
    QVector<double> last_power;

    // The cast gives null if the panel under this key is of another type, and the helpers below
    // dereference the result directly, so key and type have to stay in step.
    TraceControls* traces() const {
        return qobject_cast<TraceControls*>(column->panel("trace_control"));
    }
    // Indices count from zero while the window's labels count from one: page(0) is Trace 1,
    // page(1) is Trace 2.
    TraceWidget* page(int trace) const { return traces()->pages().at(trace); }
    // Searches by object name within one page. The pages reuse the same names, "trace_average" for
    // instance, so a search from the whole column could return another trace's widget. The result
    // is null if either the name or the type T does not match.
    template <class T> T* in_page(int trace, const char* name) const {
        return page(trace)->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* button(const QString& text) const { return column->selector_button(text); }

    // Lists the visible panels in tool_panels() order. Comparing the result with a one-element
    // list proves two things at once: the expected panel is shown and the others are hidden. A
    // widget whose window is hidden does not count as visible either.
    QStringList visible_panels() const {
        QStringList shown;
        for (const ToolPanel& entry : tool_panels())
            if (column->panel(entry.key)->isVisible())
                shown << entry.key;
        return shown;
    }
    // Counts from the moment of the call: with 5 captures so far and more = 3 it waits for the
    // eighth. qWaitFor keeps processing events, which is what lets the capture handler raise the
    // counter meanwhile. Returns false on timeout, so callers wrap it in QVERIFY.
    bool wait_captures(int more) {
        const int target = captures + more;
        return QTest::qWaitFor([&] { return captures >= target; }, WAIT_MS);
    }
    // Selects by visible text, as a user would. Setting the index from code sends the box's change
    // signals but not activated(), and sends nothing if that entry is already current. A failed
    // QVERIFY2 leaves just this helper; the calling test is marked as failed but runs on.
    void choose(QComboBox* box, const QString& text) {
        const int index = box->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        box->setCurrentIndex(index);
    }
    // A missing trace or key comes back as an empty string, so a misspelt key shows up as a failed
    // comparison, not as a crash.
    QString trace_option(int trace, const char* key) const {
        return c->trace_options().value(trace).value(QLatin1String(key)).toString();
    }

private slots:
    void initTestCase() {
        SimulatorOptions options;
        // Far enough from a tenth of an arc-second boundary that the simulated receiver's wander
        // of a few metres never changes the text.
        options.scene.latitude = -33.8690;
        options.scene.longitude = 151.2090;
        QString error;
        // If the start fails, this returns before the pointers are set; cleanupTestCase still runs
        // then.
        QVERIFY2(rig.start(options, WAIT_MS, &error), qPrintable(error));
        c = rig.controller();
        column = rig.window->main_panel()->gui_controls();
        plot = rig.plot();
        QVERIFY(column);
        // Connected before the wait below, which depends on the counter. No receiver object is
        // given, so the connection lasts as long as the controller, and the lambda's captured this
        // must stay valid until then.
        connect(c, &SpecAController::capture_receive,
                [this](const SpecAStatePtr&, const QVector<double>& f, const DataPacket*,
                       const QVector<double>& p, const UsableBins*, const QVariant&) {
                    ++captures;
                    last_freq = f;
                    last_power = p;
                });
        // With captures already in, the later tests can read last_freq and last_power without
        // checking for a first spectrum.
        QVERIFY(wait_captures(2));
    }

    // Runs even when initTestCase failed, hence the null check. Capturing is paused first, and the
    // window is destroyed before the simulator so that it never outlives the analyzer it is
    // connected to.
    void cleanupTestCase() {
        if (c)
            c->set_pause_capture_mode();
        rig.window.reset();
        rig.sim.reset();
    }

    // Checks the state right after start-up, so it has to stay ahead of the tests that click
    // anything.
    void starts_with_the_trace_panel() {
        QCOMPARE(visible_panels(), QStringList{"trace_control"});
        for (const QString& text : CONTROL_BUTTONS)
            QCOMPARE(is_bold(button(text)), text == "Traces");
        // Capturing continuously: only Pause can be pressed.
        QVERIFY(!column->continuous_button()->isEnabled());
        QVERIFY(column->pause_button()->isEnabled());
        QVERIFY(!column->single_button()->isEnabled());
        // SELECTED_CAPTURE marks a button that can be pressed, not the mode in force: Pause
        // carries it while capture is continuous, and Continuous carries it once capture is
        // paused.
        QVERIFY(column->pause_button()->styleSheet().contains(SELECTED_CAPTURE));
        QVERIFY(column->single_button()->styleSheet().contains(DISABLED_CAPTURE));
        QVERIFY(button("Demodulate")->isEnabled());
        QVERIFY(button("Preset")->styleSheet().contains(SLV_PRESET_WIDGET));
        // Trace 1's page is the one shown.
        QVERIFY(page(0)->isVisible());
        for (int t = 1; t < 6; ++t)
            QVERIFY(!page(t)->isVisible());
        QVERIFY(!column->mode_label()); // only with -m
    }

    void selector_shows_one_panel_at_a_time() {
        // "Traces" is on screen when the test begins and stands last here, so each click really
        // changes the panel and the column is back on the trace panel for the tests that follow.
        const QList<QPair<QString, QString>> rows{{"Markers / Peaks", "marker_control"},
                                                  {"Triggers", "trigger_control"},
                                                  {"Spur Mitigation", "correction_control"},
                                                  {"Measurements", "measurement_control"},
                                                  {"Save Data", "save_control"},
                                                  {"Traces", "trace_control"}};
        for (const auto& [text, key] : rows) {
            QTest::mouseClick(button(text), Qt::LeftButton);
            QCOMPARE(visible_panels(), QStringList{key});
            QCOMPARE(column->last_button(), text);
            for (const QString& other : CONTROL_BUTTONS)
                QCOMPARE(is_bold(button(other)), other == text);
            QVERIFY(c->window_options().value(key).toBool());
            // Options no panel of the column uses go off too.
            QVERIFY(!c->window_options().value("frequency_control").toBool());
            // The cast is null for a panel that has real content, and then the placeholder check
            // is skipped. A panel can thus be built later without changing this test.
            if (qobject_cast<UnavailablePanel*>(column->panel(key))) {
                // Panels not built yet say so instead of showing nothing.
                auto* text_label = column->panel(key)->findChild<QLabel*>("unavailable_text");
                QVERIFY(text_label && text_label->isVisible());
                QCOMPARE(text_label->text(), UnavailablePanel::TEXT);
            }
        }
        // "Markers / Peaks" switched the marker tab on and with it marker 1 at the centre.
        QVERIFY(c->marker_options().value(0).value("enabled").toBool());
        // Index 0 is marker 1. It was switched on by the first row and has to survive the five
        // panel changes after it.
        QCOMPARE(c->marker_options().value(0).value("type").toString(), QString("Normal"));
        QCOMPARE(c->marker_options().value(0).value("freq").toDouble(), c->state()->center());
    }

    // The panel a settings file (or a reconnection) puts on screen gets the bold button.
    void bold_button_follows_the_panel_shown_by_a_settings_load() {
        QTest::mouseClick(button("Triggers"), Qt::LeftButton);
        QTemporaryDir dir;
        const QString path = dir.filePath("triggers.config");
        QVERIFY(c->save_settings(path));
        // Leaves the saved panel before loading. Without this click the trigger panel would still
        // be up and the load would have nothing to prove.
        QTest::mouseClick(button("Traces"), Qt::LeftButton);
        QVERIFY(is_bold(button("Traces")));
        QVERIFY(c->load_settings(path));
        QCOMPARE(visible_panels(), QStringList{"trigger_control"});
        for (const QString& other : CONTROL_BUTTONS)
            QCOMPARE(is_bold(button(other)), other == QString("Triggers"));
        QCOMPARE(column->last_button(), QString("Triggers"));
        // Puts the trace panel back, since the loaded settings have left the trigger panel on
        // screen.
        QTest::mouseClick(button("Traces"), Qt::LeftButton);
    }

    // While the window is disabled no capture button is drawn in the green of "press me".
    void capture_buttons_are_grey_while_the_window_is_disabled() {
        QPushButton* pause = column->pause_button();
        QVERIFY(pause->isEnabled());
        // The share of the button's pixels that are plainly green.
        auto green_share = [](QPushButton* b) {
            // Renders the button as it is currently drawn, so the check covers the visible result
            // of the disabled state and not just the style sheet text.
            const QImage image = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
            qint64 n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor p = image.pixelColor(x, y);
                    // The comparison adds 1 or 0 per pixel. Green must lead both other channels by
                    // more than 60: (0, 160, 0) counts, while a grey of (128, 128, 128) does not,
                    // because 128 is not above 188.
                    n += p.green() > p.red() + 60 && p.green() > p.blue() + 60;
                }
            return double(n) / (image.width() * image.height());
        };
        QVERIFY(green_share(pause) > 0.5);
        rig.window->setEnabled(false);
        // Exactly zero is meant: not one pixel may pass the green test.
        QCOMPARE(green_share(pause), 0.0);
        rig.window->setEnabled(true);
        QVERIFY(green_share(pause) > 0.5);
    }

    void pause_then_single_takes_one_spectrum() {
        QTest::mouseClick(column->pause_button(), Qt::LeftButton);
        QCOMPARE(c->capture_status(), QString("pause"));
        QVERIFY(column->continuous_button()->isEnabled());
        QVERIFY(column->single_button()->isEnabled());
        QVERIFY(!column->pause_button()->isEnabled());
        QVERIFY(column->continuous_button()->styleSheet().contains(SELECTED_CAPTURE));
        QVERIFY(column->pause_button()->styleSheet().contains(DISABLED_CAPTURE));
        QCOMPARE(c->plot_options().value("cont_cap_mode").toBool(), false);
        // The capture that was under way when Pause was pressed still arrives.
        QVERIFY(wait_captures(1));

        // Index 0 is Trace 1, the trace compared with the last spectrum below.
        Trace* live = plot->traces().at(0);
        // The second round shows that Single can be pressed again once its first spectrum has
        // arrived.
        for (int round = 1; round <= 2; ++round) {
            // Read just before the click, so the capture that was still under way at Pause is
            // already counted and cannot pass for the one requested here.
            const int before = captures;
            QTest::mouseClick(column->single_button(), Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return captures > before; }, WAIT_MS));
            // Exactly one spectrum per press, and it is what the live trace draws.
            QCOMPARE(captures, before + 1);
            QCOMPARE(live->data(), last_power);
            QCOMPARE(live->curve()->curve_values(), last_power);
        }
        QCOMPARE(c->capture_status(), QString("pause"));

        // Later tests wait for new spectra, so continuous capture has to be running again when
        // this one ends.
        QTest::mouseClick(column->continuous_button(), Qt::LeftButton);
        QCOMPARE(c->capture_status(), QString("continuous"));
        QVERIFY(!column->continuous_button()->isEnabled());
        QVERIFY(wait_captures(3));
    }

    void max_hold_from_the_panel_holds_the_burst() {
        // The burst off the centre, where a block capture's DC handling cannot touch it.
        const double center = BURST_FREQ + 1e6;
        // The centre becomes 434.92 MHz and the 4 MHz span runs from 432.92 to 436.92 MHz, which
        // puts the burst 1 MHz below the centre and well inside the edges.
        c->apply_settings(
            {{"center", center}, {"span", 4e6}, {"fstart", center - 2e6}, {"fstop", center + 2e6}});
        c->apply_device_settings({{"freq", center}});
        // Captures of the earlier tuning may still arrive, so wait until both ends of a spectrum
        // lie within 0.2 MHz of the new range. The isEmpty() test must come first, as first() and
        // last() need an element.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !last_freq.isEmpty() &&
                       std::abs(last_freq.first() - (center - 2e6)) < 0.2e6 &&
                       std::abs(last_freq.last() - (center + 2e6)) < 0.2e6;
            },
            WAIT_MS));

        // Trace 2's button turns it on as Clear/Write and shows its page as Active.
        QTest::mouseClick(traces()->selector()->buttons().at(1), Qt::LeftButton);
        QCOMPARE(trace_option(1, "mode"), QString("Clear/Write"));
        QVERIFY(page(1)->isVisible() && !page(0)->isVisible());
        QCOMPARE(in_page<QComboBox>(1, "trace_view")->currentText(), QString("Active"));

        choose(in_page<QComboBox>(1, "trace_type"), "Max Hold");
        QCOMPARE(trace_option(1, "mode"), QString("Max Hold"));
        Trace* held = plot->traces().at(1);
        // The burst is on a third of the time: the held trace keeps it while the live one shows
        // the quiet floor.
        const double bin = 50e3;
        bool seen = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Until the held trace has data with as many bins as the newest capture, the two
                // cannot be compared as views of the same range, so keep polling.
                if (!held->has_data() || last_freq.size() != held->data().size())
                    return false;
                const double held_level =
                    peak_near(held->freq_range(), held->data(), BURST_FREQ, bin);
                const double live_level = peak_near(last_freq, last_power, BURST_FREQ, bin);
                seen = seen || held_level > -45.0;
                // Both levels must hold at the same poll: a held -30 dBm with a live -90 dBm
                // passes, but while the burst is on the live level is high too and polling goes
                // on. This is what tells a held peak from a trace that merely follows the signal.
                return seen && held_level > -45.0 && live_level < -70.0;
            },
            WAIT_MS));
        QVERIFY(held->on_plot());
    }

    // Takes over trace 2 in Max Hold from the test before. View freezes the trace through the
    // pause flag and keeps its mode, whereas Blank sets the mode to Off and clears the flag.
    void view_and_blank_from_the_panel() {
        QComboBox* view = in_page<QComboBox>(1, "trace_view");
        choose(view, "View");
        QCOMPARE(c->trace_options().value(1).value("pause").toBool(), true);
        QCOMPARE(trace_option(1, "mode"), QString("Max Hold"));
        QVERIFY(!in_page<QWidget>(1, "trace_type_group")->isEnabled());
        // The type box keeps showing Max Hold although it is disabled; the return to Active
        // further down relies on that text.
        QCOMPARE(in_page<QComboBox>(1, "trace_type")->currentText(), QString("Max Hold"));
        QVERIFY(plot->traces().at(1)->store());

        choose(view, "Blank");
        QCOMPARE(trace_option(1, "mode"), QString("Off"));
        QCOMPARE(c->trace_options().value(1).value("pause").toBool(), false);
        QVERIFY(!plot->traces().at(1)->on_plot());
        QVERIFY(!in_page<QWidget>(1, "trace_color_group")->isEnabled());
        QVERIFY(!in_page<QPushButton>(1, "trace_clear_all")->isEnabled());

        // Active again takes the type still shown and resumes the hold.
        choose(view, "Active");
        QCOMPARE(trace_option(1, "mode"), QString("Max Hold"));
        QCOMPARE(c->trace_options().value(1).value("pause").toBool(), false);
        QVERIFY(plot->traces().at(1)->on_plot());
        QVERIFY(in_page<QWidget>(1, "trace_type_group")->isEnabled());
        QCOMPARE(in_page<QPushButton>(1, "trace_clear")->text(), QString("Clear Trace"));
    }

    void average_count_and_colour_from_the_panel() {
        QTest::mouseClick(traces()->selector()->buttons().at(2), Qt::LeftButton);
        choose(in_page<QComboBox>(2, "trace_type"), "Average");
        auto* average = in_page<QSpinBoxPlayback>(2, "trace_average");
        QVERIFY(average->isEnabled());
        // Only the Average trace's box can be edited.
        QVERIFY(!in_page<QSpinBoxPlayback>(0, "trace_average")->isEnabled());
        // Focus and selection come first so that the typed 7 replaces the old number instead of
        // being added to its digits. Enter then commits the entry.
        average->setFocus();
        average->selectAll();
        QTest::keyClicks(average, "7");
        QTest::keyClick(average, Qt::Key_Enter);
        // The average count is stored under key -1, not under a trace's own index, because the
        // traces share it. That is why the six pages must all show 7 afterwards.
        QCOMPARE(c->trace_options().value(-1).value("average").toDouble(), 7.0);
        for (int t = 0; t < 6; ++t)
            QCOMPARE(in_page<QSpinBoxPlayback>(t, "trace_average")->value(), 7);
        QCOMPARE(plot->traces().at(2)->average_factor(), 7.0);

        auto* color = in_page<QPushButton>(2, "trace_color");
        // Answers for the colour dialog, used up one per click: the first click gets the new
        // colour, the second gets black, and the third finds the queue empty.
        rig.dialogs.colors = {QColor(10, 20, 30), QColor(0, 0, 0)};
        QTest::mouseClick(color, Qt::LeftButton);
        QCOMPARE(plot->traces().at(2)->color(), QColor(10, 20, 30));
        QCOMPARE(page(2)->swatch_color(), QColor(10, 20, 30));
        // Pure black, like a cancelled dialog, changes nothing.
        QTest::mouseClick(color, Qt::LeftButton);
        QTest::mouseClick(color, Qt::LeftButton); // queue empty: cancelled
        // Three questions prove that the dialog was opened on each click, so the unchanged colour
        // comes from the answers and not from clicks that had no effect.
        QCOMPARE(rig.dialogs.color_questions, 3);
        QCOMPARE(plot->traces().at(2)->color(), QColor(10, 20, 30));
        QCOMPARE(page(2)->swatch_color(), QColor(10, 20, 30));
    }

    void display_toggles_flip_their_options() {
        // Each option has to be off at the start. The first click turns it on and the second turns
        // it off again, so the displays are left as they were found.
        for (const QString option : {"waterfall_plot", "persistence_plot", "iq_plots"}) {
            QPushButton* toggle = column->display_button(option);
            QVERIFY(toggle);
            QVERIFY(toggle->styleSheet().contains(UNSELECTED_PLOT));
            QTest::mouseClick(toggle, Qt::LeftButton);
            QCOMPARE(c->get_options().value(option).toBool(), true);
            QVERIFY(toggle->styleSheet().contains(SELECTED_PLOT));
            QTest::mouseClick(toggle, Qt::LeftButton);
            QCOMPARE(c->get_options().value(option).toBool(), false);
            QVERIFY(toggle->styleSheet().contains(UNSELECTED_PLOT));
        }
    }

    void gps_block_and_device_dialog_show_the_analyzer() {
        // The expected text follows from the simulated position. For latitude -33.8690 the minus
        // sign gives S, 0.8690 * 60 = 52.14 gives 52 minutes, and 0.14 * 60 gives 8.4 seconds.
        // Longitude 151.2090 works out the same way to 12 minutes and 32.4 seconds east.
        const QString latitude = QString::fromUtf8("Latitude: 33°52'8.4\"S");
        const QString longitude = QString::fromUtf8("Longitude: 151°12'32.4\"E");
        const LocationLines& gps = column->gps_widget()->lines();
        // The position arrives some time after connecting, so this line waits for it. The lines
        // after it are read at once and rely on the whole block having been filled by then.
        QTRY_COMPARE_WITH_TIMEOUT(gps.latitude->text(), latitude, WAIT_MS);
        QCOMPARE(gps.longitude->text(), longitude);
        QCOMPARE(gps.altitude->text(), QString("Altitude: 28.000 m"));
        QCOMPARE(gps.fix_warning->text(), QString());
        QVERIFY(column->gps_widget()->isVisible());

        auto* dialog = rig.window->findChild<DeviceDialog*>();
        // The dialog already exists while hidden, so it is the call below that must bring it up,
        // not create it.
        QVERIFY(dialog && !dialog->isVisible());
        rig.window->connected_device_info();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Connected Device"));
        QCOMPARE(dialog->findChild<QLabel*>("device_model")->text(), QString("Model: Q7300X"));
        QCOMPARE(dialog->findChild<QLabel*>("device_serial")->text(),
                 QString("Serial Number: SIM00001"));
        // The simulator names no product version.
        QCOMPARE(dialog->findChild<QLabel*>("device_product_version")->text(),
                 QString("Product Version: N/A"));
        QCOMPARE(dialog->findChild<QLabel*>("device_firmware")->text(),
                 QString("Firmware Version: 1.4.2"));
        QCOMPARE(dialog->location().latitude->text(), latitude);
        QTest::mouseClick(dialog->findChild<QPushButton*>("device_dialog_close"), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
    }

    void clicks_are_reported() {
        // QTest sends the event straight to the widget it is given, so the click reaches the
        // column itself even if a child covers that corner.
        QTest::mouseClick(column, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(c->app_options().value("app_click").toString(), QString("CONTROL WINDOW"));
        QCOMPARE(c->app_options().value("click_location").toRect(), column->geometry());
        // Announcing a moved window makes the column publish its position again, in screen
        // coordinates and not relative to its parent as geometry() is.
        c->apply_app_options({{"window_moved", true}});
        QCOMPARE(c->app_options().value("num_entry_x").toLongLong(),
                 qlonglong(column->mapToGlobal(QPoint()).x()));
    }

    void preset_brings_back_the_trace_panel() {
        QTest::mouseClick(button("Measurements"), Qt::LeftButton);
        QCOMPARE(visible_panels(), QStringList{"measurement_control"});
        QSignalSpy preset(c, &SpecAController::preset_in_progress);
        // The spy is set up before the click, but wait() responds to signals that arrive after it
        // is called. The step therefore expects preset_in_progress from the event loop, not from
        // within the click.
        QTest::mouseClick(button("Preset"), Qt::LeftButton);
        QVERIFY(preset.wait(WAIT_MS));
        QCOMPARE(visible_panels(), QStringList{"trace_control"});
        QVERIFY(is_bold(button("Traces")));
        QVERIFY(!is_bold(button("Measurements")));
        // Trace 2 was still in Max Hold from the earlier tests, so Off here shows that Preset
        // really reset it.
        QCOMPARE(trace_option(1, "mode"), QString("Off"));
        QCOMPARE(in_page<QComboBox>(1, "trace_view")->currentText(), QString("Blank"));
        QVERIFY(wait_captures(2));
    }

    // Last: playing a recording detaches the live analyzer.
    void playback_locks_save_and_preset() {
        // The directory and the recording in it are deleted when this function returns, so it has
        // to be declared ahead of everything that uses the file.
        QTemporaryDir dir;
        const QString file = dir.filePath("live.csv");
        QVERIFY(c->start_csv_export(file));
        // The export must be running while these spectra arrive; they are the content that gets
        // played back below.
        QVERIFY(wait_captures(3));
        c->stop_csv_export();

        // Queues the path as the answer to the file question that Load Data asks, so no real
        // dialog holds up the test.
        rig.dialogs.answers = {file};
        QTest::mouseClick(button("Load Data"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return c->playing_from_file; }, WAIT_MS));
        // Polled because the buttons may follow the start of playback with a delay. Once Save Data
        // is locked, Preset is expected to be locked too and is checked without a wait.
        QTRY_VERIFY_WITH_TIMEOUT(!button("Save Data")->isEnabled(), WAIT_MS);
        QVERIFY(!button("Preset")->isEnabled());
        QVERIFY(button("Load Data")->isEnabled());
        QVERIFY(rig.dialogs.warnings.isEmpty());
        c->set_pause_capture_mode();
    }
};

REGISTER_TEST(TestColumn);

#include "test_column.moc"

/*
 * Checks the texts and visibility of the status bar's read-outs, and that its boxes move the plot
 * cursors. Each test builds its own bench, applies options through the controller and finds the
 * widget by object name, so the names are part of what is tested. Plot and trace read-outs are
 * driven by tables of rows, the attenuation read-out by a simulated analyzer. The last test counts
 * layout requests, to show that new marker readings leave the status bar's layout alone.
 */
#include "readouts_tests.h"
#include "support/sim_device.h"

#include "displays/plot_tools.h"
#include "widgets/click_label.h"
#include "widgets/widgets.h"

#include "simulator.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

namespace {

// An upper limit for connecting and for the preset signal; a wait ends as soon as the signal
// comes.
constexpr int WAIT_MS = 20000;

// Returns a marker text for a hidden or absent label, so a comparison fails with a readable
// message instead of a null pointer. Visibility is asked relative to the bar's parent: a hidden
// label or a hidden bar counts, but a window not yet shown does not.
QString shown_text(const StatusBar* bar, const QString& name) {
    if (auto* label = bar->findChild<QClickLabel*>(name))
        return label->isVisibleTo(bar->parentWidget()) ? label->text() : QStringLiteral("<hidden>");
    auto* label = bar->findChild<QLabel*>(name);
    if (!label)
        return QStringLiteral("<missing>");
    return label->isVisibleTo(bar->parentWidget()) ? label->text() : QStringLiteral("<hidden>");
}

// Names the widgets (of those given) that receive a layout request.
class LayoutRequests : public QObject {
public:
    // Installed on the application, the filter sees events for other objects before they are
    // delivered. The widgets are only compared by address and are not owned.
    explicit LayoutRequests(QList<QWidget*> watched) : m_watched(std::move(watched)) {
        qApp->installEventFilter(this);
    }
    ~LayoutRequests() override { qApp->removeEventFilter(this); }
    // One entry per request, in order of arrival. A widget without an object name still adds an
    // empty entry, so an empty list does mean no requests.
    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            for (QWidget* w : m_watched)
                if (w == watched)
                    seen << w->objectName();
        // Passes the event on, so watching does not change the layout work being measured.
        return false;
    }

private:
    QList<QWidget*> m_watched;
};

} // namespace

// QtTest runs a slot once for each row supplied by the slot of the same name ending in _data; the
// other slots run once.
class StatusBarTests : public QObject {
    Q_OBJECT

private slots:
    void plot_option_readouts_data();
    void plot_option_readouts();
    void trace_states_data();
    void trace_states();
    void typed_cursor_moves_the_plot_cursor();
    void leaving_a_box_untouched_keeps_the_cursor();
    void analyzer_readouts_follow_the_analyzer();
    void a_tracking_marker_reading_lays_nothing_out();
};

// Each row gives the switches to apply first, the values to apply after them, the object name of
// the widget and its expected text. The name may be that of a label, a box or a row, and decides
// how the test reads it.
void StatusBarTests::plot_option_readouts_data() {
    QTest::addColumn<OptionMap>("switches");
    QTest::addColumn<OptionMap>("values");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");

    const OptionMap none;
    QTest::newRow("scale") << none << OptionMap{{"db_div", 5.0}} << "scale_label"
                           << "Scale / Div: 5.0 dB";
    QTest::newRow("reference level")
        << none << OptionMap{{"ref_level", -12.34}} << "ref_level_label"
        << "Ref Level: -12.3 dBm";
    // 2400000123 Hz is shown in MHz with six decimals, down to 1 Hz, and -55.56 dBm is rounded to
    // one decimal.
    QTest::newRow("crosshair") << OptionMap{{"cross_hair", true}}
                               << OptionMap{{"mouse_pos", values::group({2400000123.0, -55.56})}}
                               << "crosshair_label"
                               << "Crosshair: 2400.000123 MHz, -55.6 dBm";
    QTest::newRow("crosshair off")
        << OptionMap{{"cross_hair", false}}
        << OptionMap{{"mouse_pos", values::group({2.4e9, -55.0})}} << "crosshair_label"
        << "<hidden>";
    // A difference needs both cursors, so with one alone the label stays hidden.
    QTest::newRow("H1 alone") << OptionMap{{"h1_cursor", true}} << OptionMap{{"h1_value", -40.0}}
                              << "delta_h_label"
                              << "<hidden>";
    // A difference of zero is still shown; only a missing cursor hides the label.
    QTest::newRow("H1 and H2 level") << OptionMap{{"h1_cursor", true}, {"h2_cursor", true}}
                                     << OptionMap{{"h1_value", -40.0}, {"h2_value", -40.0}}
                                     << "delta_h_label" << QStringLiteral("\u0394H: 0.00 dB");
    // H2 less H1: -40 - (-52.5) = 12.5 dB.
    QTest::newRow("H2 above H1") << OptionMap{{"h1_cursor", true}, {"h2_cursor", true}}
                                 << OptionMap{{"h1_value", -52.5}, {"h2_value", -40.0}}
                                 << "delta_h_label" << QStringLiteral("\u0394H: 12.50 dB");
    QTest::newRow("H1 box") << OptionMap{{"h1_cursor", true}} << OptionMap{{"h1_value", -52.5}}
                            << "h1_box"
                            << "-52.50 dBm";
    QTest::newRow("V1 alone") << OptionMap{{"v1_cursor", true}} << OptionMap{{"v1_value", 2.41e9}}
                              << "delta_v_label"
                              << "<hidden>";
    // 2460000500 - 2410000000 = 50000500 Hz, shown as 50.000500 MHz.
    QTest::newRow("V1 and V2") << OptionMap{{"v1_cursor", true}, {"v2_cursor", true}}
                               << OptionMap{{"v1_value", 2.41e9}, {"v2_value", 2.4600005e9}}
                               << "delta_v_label" << QStringLiteral("\u0394V: 50.000500 MHz");
    QTest::newRow("V2 box in MHz")
        << OptionMap{{"v2_cursor", true}} << OptionMap{{"v2_value", 2.4600005e9}} << "v2_box"
        << "2460.000500 MHz";
    // Neither V1 being on nor a new V2 value may bring up the row of a cursor that is off.
    QTest::newRow("V2 switched off") << OptionMap{{"v1_cursor", true}, {"v2_cursor", false}}
                                     << OptionMap{{"v2_value", 2.46e9}} << "v2_row"
                                     << "<hidden>";
}

void StatusBarTests::plot_option_readouts() {
    QFETCH(OptionMap, switches);
    QFETCH(OptionMap, values);
    QFETCH(QString, label);
    QFETCH(QString, text);
    ReadoutBench bench;
    bench.go_live();
    // A switched cursor starts in the middle of the view; the values come after.
    if (!switches.isEmpty())
        bench.controller->apply_plot_options(switches);
    bench.controller->apply_plot_options(values);
    // Boxes are tried first, by type, and compared by text alone, without regard to visibility.
    if (auto* box = bench.status->findChild<QDoubleSpinBoxPlayback*>(label)) {
        QCOMPARE(box->text(), text);
        return;
    }
    // Labels are widgets too and would be found here, so the name's ending is what singles out a
    // row. A visible row yields an empty string, which cannot match the expected "<hidden>".
    if (auto* row = bench.status->findChild<QWidget*>(label); row && label.endsWith("_row")) {
        QCOMPARE(row->isVisibleTo(bench.window.get()) ? QString() : QStringLiteral("<hidden>"),
                 text);
        return;
    }
    QCOMPARE(shown_text(bench.status, label), text);
}

// Traces count from 0 in the options and from 1 on screen, so trace 5 reads T6. Keys and values
// are matched by position.
void StatusBarTests::trace_states_data() {
    QTest::addColumn<int>("trace");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("text");
    QTest::newRow("switched off") << 1 << QStringList{"mode"} << QVariantList{"Off"}
                                  << "T2:---/Blank";
    QTest::newRow("live clear/write") << 0 << QStringList{"mode", "pause"}
                                      << QVariantList{"Clear/Write", false} << "T1:Write/Active";
    // Only the pause is set, so the expected text also relies on trace 0 starting out as
    // clear/write.
    QTest::newRow("clear/write paused")
        << 0 << QStringList{"pause"} << QVariantList{true} << "T1:Write/View";
    QTest::newRow("frozen max hold") << 2 << QStringList{"mode", "pause"}
                                     << QVariantList{"Max Hold", true} << "T3:Max Hold/View";
    QTest::newRow("min hold") << 3 << QStringList{"mode", "pause"}
                              << QVariantList{"Min Hold", false} << "T4:Min Hold/Active";
    QTest::newRow("average") << 5 << QStringList{"mode", "pause"} << QVariantList{"Average", false}
                             << "T6:Average/Active";
}

void StatusBarTests::trace_states() {
    QFETCH(int, trace);
    QFETCH(QStringList, keys);
    QFETCH(QVariantList, values);
    QFETCH(QString, text);
    ReadoutBench bench;
    bench.go_live();
    // The object name uses the index from 0, unlike the T number in the text.
    const QString name = QStringLiteral("trace_label_%1").arg(trace);
    bench.controller->apply_trace_options(trace, keys, values);
    QCOMPARE(shown_text(bench.status, name), text);

    // Colour follows the trace, and pausing is undone as it was done.
    bench.controller->apply_trace_options(trace, {"color"}, {values::group({10, 200, 30})});
    auto* label = bench.status->findChild<QClickLabel*>(name);
    QVERIFY(label->label()->styleSheet().contains("rgb(10,200,30)"));
    if (text.endsWith("/View")) {
        bench.controller->apply_trace_options(trace, {"pause"}, {false});
        // Only the state after the slash may change: "T3:Max Hold/View" becomes "T3:Max
        // Hold/Active".
        QCOMPARE(label->text(), QString(text).replace("/View", "/Active"));
    }
}

void StatusBarTests::typed_cursor_moves_the_plot_cursor() {
    ReadoutBench bench;
    bench.go_live();
    bench.controller->apply_plot_options({{"v1_cursor", true}});
    auto* box = bench.status->findChild<QDoubleSpinBoxPlayback*>("v1_box");
    QVERIFY(box->isVisible());
    // The typed digits must replace the shown value rather than be inserted into it.
    box->selectAll();
    QTest::keyClicks(box, "100");
    QTest::keyClick(box, Qt::Key_Return);
    // The box takes MHz and the option holds Hz, so 100 becomes 100e6. That is far below the 2.4
    // to 2.5 GHz view and must be kept as typed, not pulled into the window.
    QCOMPARE(bench.plot_option("v1_value").toDouble(), 100e6);
    QCOMPARE(bench.plot->v1_line()->value(), 100e6);
    QCOMPARE(box->text(), QStringLiteral("100.000000 MHz"));

    bench.controller->apply_plot_options({{"h2_cursor", true}});
    auto* h2 = bench.status->findChild<QDoubleSpinBoxPlayback*>("h2_box");
    h2->selectAll();
    QTest::keyClicks(h2, "-33.5");
    QTest::keyClick(h2, Qt::Key_Return);
    // Level boxes are in dBm like the plot axis, so the number passes through unscaled.
    QCOMPARE(bench.plot->h2_line()->value(), -33.5);
}

// The box shows 2412345678.9 Hz as 2412.345679 MHz. Writing that text back would move the cursor
// by 0.1 Hz, so finishing an edit without typing must change nothing.
void StatusBarTests::leaving_a_box_untouched_keeps_the_cursor() {
    ReadoutBench bench;
    bench.go_live();
    bench.controller->apply_plot_options({{"v1_cursor", true}});
    // A position finer than the box shows.
    bench.controller->apply_plot_options({{"v1_value", 2412345678.9}});
    auto* box = bench.status->findChild<QDoubleSpinBoxPlayback*>("v1_box");
    // Created after the position is set, so it counts only changes caused by the signal below.
    QSignalSpy changes(bench.controller.get(), &SpecAController::plot_change);
    emit box->editingFinished();
    QCOMPARE(changes.count(), 0);
    QCOMPARE(bench.plot->v1_line()->value(), 2412345678.9);
}

void StatusBarTests::analyzer_readouts_follow_the_analyzer() {
    // Declared before the bench, so it is destroyed after it and outlives the controller that
    // connects to it.
    NrxSimulator sim{SimulatorOptions()};
    ReadoutBench bench;
    SpecAController* c = bench.controller.get();
    // Before an analyzer is there, the label keeps its first text.
    emit c->state_change(c->state(), {QStringLiteral("device_settings.attenuator")});
    QCOMPARE(shown_text(bench.status, "attenuation_label"), QStringLiteral("Attenuation: 30 dB"));

    std::shared_ptr<NRX> dev = connect_to_simulator(sim, WAIT_MS);
    QVERIFY(dev);
    QSignalSpy preset(c, &SpecAController::preset_in_progress);
    c->set_device(dev);
    // Waits for a signal that arrives after this call starts; one emitted earlier does not satisfy
    // it. That is why the same spy can serve for the second connection below.
    QVERIFY(preset.wait(WAIT_MS));
    // This test does not call go_live(), and the isVisible() checks below need a shown window.
    bench.window->show();

    // 10 and then 20 differ from each other and from the first text's 30, so each comparison
    // proves an update.
    c->apply_device_settings({{"attenuator", values::whole(10)}});
    QCOMPARE(shown_text(bench.status, "attenuation_label"), QStringLiteral("Attenuation: 10 dB"));
    c->apply_device_settings({{"attenuator", values::whole(20)}});
    QCOMPARE(shown_text(bench.status, "attenuation_label"), QStringLiteral("Attenuation: 20 dB"));

    c->apply_device_settings({{"iq_output_path", QStringLiteral("CONNECTOR")}});
    // Sending the I/Q output to the connector hides both panels, and the digitizer path brings
    // them back.
    QVERIFY(!bench.status->isVisible());
    QVERIFY(!bench.cursors->isVisible());
    c->apply_device_settings({{"iq_output_path", QStringLiteral("DIGITIZER")}});
    QVERIFY(bench.status->isVisible());
    QVERIFY(bench.cursors->isVisible());
    // Back from the connector, the label shows the attenuator the analyzer holds.
    QCOMPARE(shown_text(bench.status, "attenuation_label"),
             QStringLiteral("Attenuation: %1 dB")
                 .arg(c->state()->device_setting(QStringLiteral("attenuator")).toLongLong()));

    // Connected again: the attachment's settings name the whole group, and the label shows the
    // attenuator they hold, not the one before.
    // The analyzer serves one client at a time: the old link goes first.
    c->dut()->disconnect();
    std::shared_ptr<NRX> again = connect_to_simulator(sim, WAIT_MS);
    QVERIFY(again);
    c->set_device(again);
    QVERIFY(preset.wait(WAIT_MS));
    const QString held =
        QStringLiteral("Attenuation: %1 dB")
            .arg(c->state()->device_setting(QStringLiteral("attenuator")).toLongLong());
    // Guards the comparison below: if the new connection also held 20 dB, a label that was never
    // updated would pass.
    QVERIFY(held != QStringLiteral("Attenuation: 20 dB"));
    QCOMPARE(shown_text(bench.status, "attenuation_label"), held);
}

REGISTER_TEST(StatusBarTests);
#include "test_status_bar.moc"

// Readings of different lengths must change the marker label's text without moving or resizing it
// and without asking the status bar for a new layout. Otherwise each capture could cost a layout
// pass and make the read-outs jump.
void StatusBarTests::a_tracking_marker_reading_lays_nothing_out() {
    ReadoutBench bench;
    bench.go_live();
    bench.controller->apply_marker_options(0, {"type", "enabled"},
                                           {QStringLiteral("Normal"), true});
    bench.controller->apply_marker_options(0, {"freq", "power"},
                                           {values::real(2.4512345e9), values::real(-60.0)});
    // Whatever the setup left to lay out is done before counting.
    for (int i = 0; i < 2; ++i) {
        bench.controller->apply_marker_options(
            0, {"freq", "power"}, {values::real(2.4512345e9), values::real(-59.0 - i)});
        // Qt posts layout requests as events, so this carries them out now, without running an
        // event loop.
        QCoreApplication::sendPostedEvents();
    }
    auto* label = bench.status->findChild<QLabel*>("marker_label");
    QVERIFY(label);
    QVERIFY(label->isVisibleTo(bench.window.get()));
    // The position is kept both within the parent and within the window, because a shift of the
    // parent shows only in the second.
    const QRect at = label->geometry();
    const QPoint on_window = label->mapTo(bench.window.get(), QPoint());
    // An empty rectangle would mean the label had never been laid out, and the comparisons below
    // would prove nothing.
    QVERIFY(at.width() > 0 && at.height() > 0);
    // Readings as a tracking marker takes them, one per capture.
    // A label's request for a layout pass goes up through the status bar's layout: none may
    // reach it.
    LayoutRequests requests({bench.status});
    // The texts run from "-7.00 dBm" to "-118.25 dBm", so a label sized to its text would change
    // width.
    for (double power : {-61.37, -7.0, -118.25, -60.0}) {
        bench.controller->apply_marker_options(0, {"freq", "power"},
                                               {values::real(2.4512345e9), values::real(power)});
        QCoreApplication::sendPostedEvents();
        QVERIFY(label->text().endsWith(QString::asprintf("%0.2f dBm", power)));
        QCOMPARE(label->geometry(), at);
        QCOMPARE(label->mapTo(bench.window.get(), QPoint()), on_window);
    }
    // Checked before the marker is switched off and on, since that step may ask for a layout.
    QCOMPARE(requests.seen, QStringList());
    // Switched off and on, the read-out comes back in its place.
    bench.controller->apply_marker_options(0, {"enabled"}, {false});
    // No events are delivered between off and on, so both changes settle together in the call
    // below.
    bench.controller->apply_marker_options(0, {"enabled"}, {true});
    QCoreApplication::sendPostedEvents();
    QVERIFY(label->isVisibleTo(bench.window.get()));
    QCOMPARE(label->mapTo(bench.window.get(), QPoint()), on_window);
}

// What the read-outs show after each path that changes them without a fresh reading on screen:
// a paused trace with a marker typed or stepped, a retune, a channel-power band narrower than a
// bin and the zero-span time axis. Each case reads the marker table's and the label's text.

#include "markers_tests.h"

#include "core/state.h"
#include "device/resolution.h"
#include "displays/marker.h"
#include "displays/marker_label.h"
#include "displays/table_widgets.h"
#include "tools/channel_power_widget.h"
#include "tools/marker_function_widget.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <cmath>

namespace {

const QStringList TYPE_ENABLED{QStringLiteral("type"), QStringLiteral("enabled")};

// The marker bench with the table and the label listening as in the window.
struct ReadoutRig {
    ReadoutRig() : table(bench.controller.get()), label(bench.controller.get()) {
        bench.go_live();
        bench.controller->apply_app_options(
            {{QStringLiteral("measurement_mode"), QStringLiteral("Analyzer")}});
    }
    QString table_power(int m) const { return table.item(m + 1, 4)->text(); }
    QString table_place(int m) const { return table.item(m + 1, 3)->text(); }

    MarkerBench bench;
    MarkerTable table;
    MarkerLabel label;
};

} // namespace

class ReadoutPathTests : public QObject {
    Q_OBJECT

private slots:
    void paused_marker_reads_where_it_stands_data();
    void paused_marker_reads_where_it_stands();
    void retune_brings_the_marker_into_the_view();
    void zero_width_channel_band_keeps_its_figure();
    void channel_power_follows_a_retune();
    void zero_span_marker_reads_seconds();
    void marker_function_reads_the_paused_trace();
    void function_panel_actions();
};

void ReadoutPathTests::paused_marker_reads_where_it_stands_data() {
    // The fixture: bin i at 2.40 GHz + i x 100 kHz; peak B at bin 500 (-30 dBm) between
    // -36 dBm neighbours, peak C at bin 800 (-40 dBm).
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("place");
    QTest::newRow("typed") << QStringList{"freq", "reset_peaks"}
                           << QVariantList{values::real(2.48e9), true} << "-40.00 dBm"
                           << "2480.000000 MHz";
    QTest::newRow("one bin right")
        << QStringList{"point_right"} << QVariantList{true} << "-36.00 dBm"
        << "2450.100000 MHz";
    QTest::newRow("one bin left") << QStringList{"point_left"} << QVariantList{true} << "-36.00 dBm"
                                  << "2449.900000 MHz";
}

void ReadoutPathTests::paused_marker_reads_where_it_stands() {
    QFETCH(QStringList, keys);
    QFETCH(QVariantList, values);
    QFETCH(QString, power);
    QFETCH(QString, place);
    ReadoutRig rig;
    rig.bench.capture_fixture();
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.capture_fixture();
    QCOMPARE(rig.table_power(0), QStringLiteral("-30.00 dBm"));
    rig.bench.controller->apply_trace_options(0, {QStringLiteral("pause")}, {true});

    // No capture follows: the reading must come with the move itself.
    rig.bench.set(0, keys, values);
    QCOMPARE(rig.table_place(0), place);
    QTRY_COMPARE(rig.table_power(0), power);
    QVERIFY2(rig.label.text().endsWith(power), qPrintable(rig.label.text()));
    QVERIFY2(rig.label.text().contains(place.left(8)), qPrintable(rig.label.text()));
}

void ReadoutPathTests::retune_brings_the_marker_into_the_view() {
    ReadoutRig rig;
    rig.bench.capture_fixture();
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.set(0, {QStringLiteral("freq")}, {values::real(2.42e9)}); // peak A, bin 200
    QTRY_COMPARE(rig.table_power(0), QStringLiteral("-20.00 dBm"));

    // Retuned to 3.0-3.1 GHz: 2.42 GHz is gone from the view. The floor rises from -100 dBm,
    // so the middle bin of the new spectrum (3.05 GHz) reads -99.00 dBm.
    QVector<double> floor(1001);
    for (int i = 0; i < floor.size(); ++i)
        floor[i] = -100.0 + 0.002 * i;
    rig.bench.capture(floor, 3.0e9, 3.1e9);
    const double f = rig.bench.option(0, "freq").toDouble();
    QVERIFY2(f >= 3.0e9 && f <= 3.1e9, qPrintable(QString::number(f, 'f', 0)));
    QCOMPARE(rig.table_place(0), QStringLiteral("3050.000000 MHz"));
    QCOMPARE(rig.table_power(0), QStringLiteral("-99.00 dBm"));
    QVERIFY2(rig.label.text().contains(QStringLiteral("3050.000")), qPrintable(rig.label.text()));

    // A frequency typed outside the capture stays where it was typed and reads nothing.
    rig.bench.set(0, {QStringLiteral("freq")}, {values::real(3.5e9)});
    rig.bench.capture(floor, 3.0e9, 3.1e9);
    QCOMPARE(rig.bench.option(0, "freq").toDouble(), 3.5e9);
    QCOMPARE(rig.table_power(0), QStringLiteral("---"));
}

void ReadoutPathTests::zero_width_channel_band_keeps_its_figure() {
    ReadoutRig rig;
    ChannelPowerWidget panel(rig.bench.controller.get());
    rig.bench.capture_fixture();
    QTest::mouseClick(panel.findChild<QPushButton*>("channel_power_button"), Qt::LeftButton);
    auto* readout = panel.findChild<QLabel*>("channel_power_readout");
    rig.bench.controller->apply_plot_options(
        {{QStringLiteral("channel_power_region"), values::group({2.449e9, 2.451e9})}});
    rig.bench.capture_fixture();
    const QString figure = readout->text();
    QVERIFY2(figure.startsWith(QStringLiteral("Channel Power = -")), qPrintable(figure));

    // Both edges on one frequency: no bin to sum, the figure stays.
    rig.bench.controller->apply_plot_options(
        {{QStringLiteral("channel_power_region"), values::group({2.45e9, 2.45e9})}});
    rig.bench.capture_fixture();
    QCOMPARE(readout->text(), figure);
}

// A retune sets the band to the whole new view, whose edges are the trace's first and last
// points: the figure is that view's, not the old one's. A band dragged past the trace's end
// has no figure. Truth: 1001 points 100 kHz apart at -100 dBm, each reading the resolution
// filter's noise bandwidth; the band holds 1000 of them.
void ReadoutPathTests::channel_power_follows_a_retune() {
    ReadoutRig rig;
    ChannelPowerWidget panel(rig.bench.controller.get());
    rig.bench.capture_fixture();
    QTest::mouseClick(panel.findChild<QPushButton*>("channel_power_button"), Qt::LeftButton);
    auto* readout = panel.findChild<QLabel*>("channel_power_readout");
    rig.bench.capture_fixture();
    const QString before = readout->text();
    QVERIFY2(before.startsWith(QStringLiteral("Channel Power = -")), qPrintable(before));

    rig.bench.controller->apply_settings({{QStringLiteral("center"), values::real(3.05e9)},
                                          {QStringLiteral("span"), values::real(100e6)},
                                          {QStringLiteral("fstart"), values::real(3.0e9)},
                                          {QStringLiteral("fstop"), values::real(3.1e9)}});
    rig.bench.capture(QVector<double>(1001, -100.0), 3.0e9, 3.1e9);
    const double nbw = resolution::noise_bandwidth(rig.bench.controller->state()->rbw());
    const double truth = -100.0 + 10.0 * std::log10(1000 * 100e3 / nbw);
    QCOMPARE(readout->text(), QString::asprintf("Channel Power = %0.2f dBm (Trace 1)", truth));

    rig.bench.controller->apply_plot_options(
        {{QStringLiteral("channel_power_region"), values::group({3.05e9, 3.2e9})}});
    rig.bench.capture(QVector<double>(1001, -100.0), 3.0e9, 3.1e9);
    QCOMPARE(readout->text(), QString());
    QVERIFY(!rig.bench.controller->trace_options().value(0).value("channel_power").isValid());
}

void ReadoutPathTests::zero_span_marker_reads_seconds() {
    ReadoutRig rig;
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.set(0, {QStringLiteral("freq"), QStringLiteral("power")},
                  {values::real(0.00436), values::real(-50.0)});
    rig.bench.controller->apply_plot_options({{QStringLiteral("zero_span"), true}});
    QCOMPARE(rig.table_place(0), QStringLiteral("0.004360 s"));
    QCOMPARE(rig.label.text(), QStringLiteral("Marker 1: 0.004360 s    -50.00 dBm"));
    // Back to a frequency axis, the same read-outs read frequency again.
    rig.bench.set(0, {QStringLiteral("freq")}, {values::real(2.45e9)});
    rig.bench.controller->apply_plot_options({{QStringLiteral("zero_span"), false}});
    QCOMPARE(rig.table_place(0), QStringLiteral("2450.000000 MHz"));
}

void ReadoutPathTests::marker_function_reads_the_paused_trace() {
    ReadoutRig rig;
    rig.bench.capture_fixture();
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.controller->apply_trace_options(0, {QStringLiteral("pause")}, {true});
    // Peak A: -20 dBm at bin 200 between -27 dBm neighbours, bins 100 kHz apart. 3 dB down
    // (-23 dBm) lies 4/7 of a bin out from each neighbour: 200 kHz - 2 x 57.142857 kHz.
    rig.bench.set(0, {QStringLiteral("freq"), QStringLiteral("function")},
                  {values::real(2.42e9), QStringLiteral("N dB")});
    QTRY_COMPARE(rig.table.item(1, 5)->text(), QStringLiteral("3 dB BW 0.085714 MHz"));
    QVERIFY2(rig.label.text().endsWith(QStringLiteral("-20.00 dBm    3 dB BW 0.085714 MHz")),
             qPrintable(rig.label.text()));
    // A new n measures again at once; 10 dB down lies beyond the -33 dBm bins at 198 and 202:
    // 3/6 of a bin past the -27 dBm ones, 300 kHz wide.
    rig.bench.set(0, {QStringLiteral("ndb")}, {values::real(10.0)});
    QTRY_COMPARE(rig.table.item(1, 5)->text(), QStringLiteral("10 dB BW 0.300000 MHz"));
    // Band power of the three bins of peak A: -20, -27, -27 dBm summed, each standing for the
    // 100 kHz between bins against the noise bandwidth of the RBW in force.
    rig.bench.set(0, {QStringLiteral("function"), QStringLiteral("function_span")},
                  {QStringLiteral("Band Power"), values::real(250e3)});
    const double sum = std::pow(10.0, -2.0) + 2 * std::pow(10.0, -2.7);
    const double truth =
        10.0 *
        std::log10(sum * 100e3 / resolution::noise_bandwidth(rig.bench.controller->state()->rbw()));
    QTRY_VERIFY(rig.bench.option(0, "function_value").isValid() &&
                std::abs(rig.bench.option(0, "function_value").toDouble() - truth) < 1e-6);
    QCOMPARE(rig.table.item(1, 5)->text(),
             QStringLiteral("Band %1 dBm").arg(QString::number(truth, 'f', 2)));
    // Off again: the column empties.
    rig.bench.set(0, {QStringLiteral("function")}, {QStringLiteral("Off")});
    QTRY_COMPARE(rig.table.item(1, 5)->text(), QString());
}

void ReadoutPathTests::function_panel_actions() {
    ReadoutRig rig;
    MarkerFunctionWidget first(rig.bench.controller.get(), 0);
    MarkerFunctionWidget second(rig.bench.controller.get(), 1);
    rig.bench.capture_fixture();
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.set(1, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.set(0, {QStringLiteral("freq")}, {values::real(2.42e9)});
    rig.bench.set(1, {QStringLiteral("freq"), QStringLiteral("type")},
                  {values::real(2.47e9), QStringLiteral("Delta 1")});
    QTRY_COMPARE(rig.bench.option(0, "power").toDouble(), -20.0);

    // The function chosen in the box is the marker's option; its band and n go with it.
    auto* function = first.findChild<QComboBox*>(QStringLiteral("marker_function"));
    function->setCurrentIndex(function->findText(QStringLiteral("N dB")));
    QCOMPARE(rig.bench.option(0, "function").toString(), QStringLiteral("N dB"));
    QVERIFY(first.findChild<QDoubleSpinBox*>(QStringLiteral("ndb"))->isEnabled());
    QVERIFY(!first.findChild<QDoubleSpinBox*>(QStringLiteral("function_span"))->isEnabled());

    // Marker -> Ref Lvl: the reference level takes marker 1's -20 dBm. A delta marker's
    // reading is a difference and moves nothing; only a delta marker can set the span.
    QVERIFY(!first.findChild<QPushButton*>(QStringLiteral("delta_to_span"))->isEnabled());
    first.findChild<QPushButton*>(QStringLiteral("marker_to_ref_level"))->click();
    QCOMPARE(rig.bench.controller->plot_options().value("ref_level").toDouble(), -20.0);
    second.findChild<QPushButton*>(QStringLiteral("marker_to_ref_level"))->click();
    QCOMPARE(rig.bench.controller->plot_options().value("ref_level").toDouble(), -20.0);

    // Delta -> Span: the window runs from marker 1 to marker 2.
    second.findChild<QPushButton*>(QStringLiteral("delta_to_span"))->click();
    const SpecAStatePtr s = rig.bench.controller->state();
    QCOMPARE(s->fstart(), 2.42e9);
    QCOMPARE(s->fstop(), 2.47e9);
    QCOMPARE(s->span(), 50e6);
    QCOMPARE(s->center(), 2.445e9);
}

int run_readout_path_tests(int argc, char** argv) {
    ReadoutPathTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_readout_paths.moc"

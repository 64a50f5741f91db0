// The peak table: which peaks it lists and in what order, sorting, CSV, sending a marker to a
// row, a paused trace; and against the simulated analyzer, every scene tone above the threshold.

#include "markers_tests.h"
#include "support/live_plot_rig.h"

#include "displays/peak_table.h"
#include "displays/table_widgets.h"
#include "support/fake_dialogs.h"

#include <QHeaderView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList column(const PeakTable& t, int c) {
    QStringList out;
    for (int r = 0; r < t.rowCount(); ++r)
        out << t.item(r, c)->text();
    return out;
}

struct TableRig {
    TableRig() : table(bench.controller.get()) {
        bench.go_live();
        bench.controller->set_dialogs(&dialogs);
        bench.set(-1, {QStringLiteral("peak_table")}, {true});
    }
    ~TableRig() { bench.controller->set_dialogs(nullptr); }
    PeakTable& peaks() { return *table.peak_table(); }
    // Marker 1 on, at the fixture's peak B (2450 MHz, -30 dBm), and the selected one.
    void select_marker_on_peak_b() {
        bench.set(0, {QStringLiteral("type"), QStringLiteral("enabled")},
                  {QStringLiteral("Normal"), true});
        bench.set(0, {QStringLiteral("freq"), QStringLiteral("power")},
                  {values::real(2.45e9), values::real(-30.0)});
        bench.set(-1, {QStringLiteral("selected_marker")}, {values::whole(0)});
    }

    MarkerBench bench;
    FakeDialogs dialogs;
    DisplayTable table;
};

} // namespace

class PeakTableTests : public QObject {
    Q_OBJECT

private slots:
    void strongest_peaks_in_view_first();
    void sorting_csv_and_sending_a_marker();
    void saved_file_holds_the_table();
    void live_table_lists_every_tone_above_the_threshold();
};

void PeakTableTests::strongest_peaks_in_view_first() {
    TableRig rig;
    rig.bench.capture_fixture(); // through the controller, as a capture arrives
    QTRY_VERIFY(rig.peaks().rowCount() > 0);
    // The fixture's peaks: DC spike 2400.3 (-5), A 2420.0 (-20), the lone bin 2412.0 (-25), the
    // plateau's first bin 2460.0 (-25), B 2450.0 (-30), C 2480.0 (-40), D 2495.0 (-50); the
    // rising last bin is no peak.
    QCOMPARE(
        column(rig.peaks(), 1),
        (QStringList{"2400.300000 MHz", "2420.000000 MHz", "2412.000000 MHz", "2460.000000 MHz",
                     "2450.000000 MHz", "2480.000000 MHz", "2495.000000 MHz"}));
    QCOMPARE(column(rig.peaks(), 2).first(), QStringLiteral("-5.00 dBm"));
    // Three peaks asked for, the threshold at -35 dBm: only what lies above it.
    rig.bench.set(-1,
                  {QStringLiteral("peak_count"), QStringLiteral("peak_thrshold"),
                   QStringLiteral("thrshold_val")},
                  {values::whole(3), true, values::real(-35.0)});
    QCOMPARE(column(rig.peaks(), 1),
             (QStringList{"2400.300000 MHz", "2420.000000 MHz", "2412.000000 MHz"}));
    // Zoomed to 2.44-2.50 GHz: the strongest peaks there.
    rig.bench.controller->apply_plot_options(
        {{QStringLiteral("x_range"), QVariantList{2.44e9, 2.5e9}}});
    rig.bench.set(-1, {QStringLiteral("peak_count")}, {values::whole(10)});
    QCOMPARE(column(rig.peaks(), 1), (QStringList{"2460.000000 MHz", "2450.000000 MHz"}));
}

void PeakTableTests::sorting_csv_and_sending_a_marker() {
    TableRig rig;
    rig.bench.capture_fixture();
    QTRY_COMPARE(rig.peaks().rowCount(), 7);
    // Marker 1 at peak B: each row's difference to it.
    rig.select_marker_on_peak_b();
    QCOMPARE(rig.peaks().item(1, 3)->text(), QStringLiteral("-30.000000 MHz"));
    QCOMPARE(rig.peaks().item(1, 4)->text(), QStringLiteral("10.00 dB"));

    // Sorted by frequency, lowest first, as a click on the header does.
    rig.peaks().sortItems(1, Qt::AscendingOrder);
    QCOMPARE(column(rig.peaks(), 1).first(), QStringLiteral("2400.300000 MHz"));
    QCOMPARE(column(rig.peaks(), 1).at(1), QStringLiteral("2412.000000 MHz"));
    QCOMPARE(column(rig.peaks(), 1).last(), QStringLiteral("2495.000000 MHz"));
    // The CSV follows the order shown.
    const QStringList lines = rig.peaks().csv().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines.at(2), QStringLiteral("3, 2412.000000, -25.00, -38.000000, 5.00"));
    QTemporaryDir dir;
    rig.dialogs.answer = dir.filePath(QStringLiteral("peaks.csv"));
    rig.peaks().save_csv();
    QFile written(rig.dialogs.answer);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()), rig.peaks().csv());
    // An unwritable place: a clear warning, nothing written.
    rig.dialogs.answer = dir.filePath(QStringLiteral("missing/peaks.csv"));
    rig.peaks().save_csv();
    QVERIFY(rig.dialogs.boxes.last().startsWith(QStringLiteral("warning|Peak Table|")));

    // A double click on the 2480 MHz row sends the selected marker there.
    const int row = column(rig.peaks(), 1).indexOf(QStringLiteral("2480.000000 MHz"));
    emit rig.peaks().cellDoubleClicked(row, 0);
    QCOMPARE(rig.bench.option(0, "freq").toDouble(), 2.48e9);

    // A paused trace keeps its table; live again, the next capture refreshes it.
    rig.bench.controller->apply_trace_options(0, {QStringLiteral("pause")}, {true});
    QVector<double> quiet(1001, -100.0);
    quiet[300] = -10.0;
    // A whole refresh interval passes first, so the table keeping its rows is the pause's doing,
    // not the refresh limit's: the wait checks that nothing happens.
    QTest::qWait(PeakTable::REFRESH_MS + 20);
    rig.bench.capture(fixture_freqs(), quiet);
    QCOMPARE(rig.peaks().rowCount(), 7);
    rig.bench.controller->apply_trace_options(0, {QStringLiteral("pause")}, {false});
    rig.bench.capture(fixture_freqs(), quiet);
    QCOMPARE(column(rig.peaks(), 1), QStringList{"2430.000000 MHz"});
}

void PeakTableTests::saved_file_holds_the_table() {
    TableRig rig;
    QTemporaryDir dir;
    rig.bench.controller->set_default_settings_directory(dir.path());
    rig.bench.capture_fixture();
    QTRY_COMPARE(rig.peaks().rowCount(), 7);
    // Marker 1 on peak B (2450 MHz, -30 dBm): every row's distance and level difference to it.
    rig.select_marker_on_peak_b();
    rig.dialogs.answer = dir.filePath(QStringLiteral("peaks.csv"));
    rig.peaks().save_csv();
    QCOMPARE(rig.dialogs.file_questions.last(),
             QStringLiteral("Peak Table|%1|CSV File (*.csv)")
                 .arg(dir.filePath(QStringLiteral("peak-table.csv"))));
    QFile written(rig.dialogs.answer);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(
        QString::fromUtf8(written.readAll()),
        QStringLiteral("Peak, Frequency (MHz), Level (dBm), Delta Freq (MHz), Delta Level (dB)\n"
                       "1, 2400.300000, -5.00, -49.700000, 25.00\n"
                       "2, 2420.000000, -20.00, -30.000000, 10.00\n"
                       "3, 2412.000000, -25.00, -38.000000, 5.00\n"
                       "4, 2460.000000, -25.00, 10.000000, 5.00\n"
                       "5, 2450.000000, -30.00, 0.000000, 0.00\n"
                       "6, 2480.000000, -40.00, 30.000000, -10.00\n"
                       "7, 2495.000000, -50.00, 45.000000, -20.00\n"));
    QVERIFY(rig.dialogs.boxes.isEmpty());
    // A folder that is not there: the warning names the file, nothing is written.
    rig.dialogs.answer = dir.filePath(QStringLiteral("missing/peaks.csv"));
    rig.peaks().save_csv();
    QCOMPARE(rig.dialogs.boxes.size(), 1);
    QVERIFY2(rig.dialogs.boxes.last().startsWith(
                 QStringLiteral("warning|Peak Table|The peak table could not be saved to %1: ")
                     .arg(QDir::toNativeSeparators(rig.dialogs.answer))),
             qPrintable(rig.dialogs.boxes.last()));
    QVERIFY(!QFile::exists(rig.dialogs.answer));
}

void PeakTableTests::live_table_lists_every_tone_above_the_threshold() {
    // Four tones in a 40 MHz window at 3 GHz, three of them above -70 dBm.
    Scene scene;
    scene.ripple_db = 0.0;
    scene.iq_dc_offset_dbfs = -120.0;
    scene.tones = {{2968e6, -45.0}, {2975e6, -62.0}, {2990e6, -30.0}, {3010e6, -85.0}};
    SimulatorOptions options;
    options.scene = scene;
    LivePlotRig<MarkerBench> rig(options);
    DisplayTable table(rig.bench.controller.get());
    QVERIFY(rig.attach());
    rig.bench.controller->apply_device_settings(
        {{"attenuator", QVariant::fromValue<qlonglong>(0)}});
    QVERIFY(rig.settle_on(2960e6, 40e6));
    rig.bench.set(-1,
                  {QStringLiteral("peak_table"), QStringLiteral("peak_thrshold"),
                   QStringLiteral("thrshold_val")},
                  {true, true, values::real(-70.0)});
    QVERIFY(rig.wait_captures(2));
    QTRY_COMPARE(table.peak_table()->rowCount(), 3);
    const QVector<double> truth{2990e6, 2968e6, 2975e6};
    const QVector<double> level{-30.0, -45.0, -62.0};
    const double bin = (rig.captures.last().freq.last() - rig.captures.last().freq.first()) /
                       (rig.captures.last().freq.size() - 1);
    for (int i = 0; i < 3; ++i) {
        const PeakTable::Row& r = table.peak_table()->rows().at(i);
        QVERIFY2(std::abs(r.freq - truth[i]) <= 2 * bin, qPrintable(QString::number(r.freq)));
        QVERIFY2(std::abs(r.level - level[i]) < 1.5, qPrintable(QString::number(r.level)));
    }
}

int run_peak_table_tests(int argc, char** argv) {
    PeakTableTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_peak_table.moc"

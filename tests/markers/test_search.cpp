// The searches on the fixture traces: one table of (search, settings, start bin, expected bin).

#include "markers_tests.h"

#include "displays/marker_search.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace marker_search;

namespace {

// Marks a threshold or an excursion that is switched off. NaN is not equal to anything, itself
// included, so the rows must be read with isnan and not with a comparison.
constexpr double OFF = std::numeric_limits<double>::quiet_NaN();
// Expected result when the search finds nothing. No bin has a negative index, so it cannot be
// mistaken for a real result.
constexpr int STAYS = -1;

} // namespace

class SearchTests : public QObject {
    Q_OBJECT

private slots:
    void searches_data();
    void searches();
    void avoided_zone_is_at_least_one_bin_data();
    void avoided_zone_is_at_least_one_bin();
    void drag_snap_and_readings();
};

// Each row is one walk: begin at bin start, run the search steps times, and compare the result of
// the last step only. The values of a row must follow the order and the types of these columns, so
// write -90.0 and not -90 for a threshold.
void SearchTests::searches_data() {
    QTest::addColumn<bool>("small");
    QTest::addColumn<QString>("search");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("excursion");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("view_lo");
    QTest::addColumn<double>("view_hi");
    QTest::addColumn<int>("dc_bins");
    QTest::addColumn<int>("expected");

    const double lo = 2.4e9, hi = 2.5e9;
    // Frequency of a bin on the fixture's 100 kHz grid: bin(100) is 2.41 GHz, bin(700) is 2.47 GHz
    // and bin(1000) is the upper edge hi.
    auto bin = [](int i) { return 2.4e9 + i * 1e5; };
    // The return type is written out because newRow gives a reference. Without it the lambda would
    // try to return a copy of the row.
    auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    row("peak: whole view") << false << "peak" << OFF << OFF << 500 << 1 << lo << hi << 0 << 3;
    // Bin 3 holds the highest level, as the row above shows. Leaving out the first 15 bins hands
    // the result to bin 1000, the last one.
    row("peak: DC bins skipped") << false << "peak" << OFF << OFF << 500 << 1 << lo << hi << 15
                                 << 1000;
    // This view leaves out both bin 3 and bin 1000, so the highest bin inside it wins.
    row("peak: zoomed view") << false << "peak" << OFF << OFF << 500 << 1 << bin(100) << bin(700)
                             << 0 << 200;
    row("peak: plateau bin, not an equal bin elsewhere")
        << false << "peak" << OFF << OFF << 500 << 1 << bin(500) << bin(990) << 0 << 600;
    row("peak: below threshold stays")
        << false << "peak" << -90.0 << OFF << 500 << 1 << bin(300) << bin(450) << 0 << STAYS;
    // Same view as the row above, but without a threshold the highest bin wins however low it is.
    // Here that is bin 450, at the edge of the view.
    row("peak: same view without threshold")
        << false << "peak" << OFF << OFF << 500 << 1 << bin(300) << bin(450) << 0 << 450;
    row("peak: view beside the data")
        << false << "peak" << OFF << OFF << 500 << 1 << 2.6e9 << 2.7e9 << 0 << STAYS;

    // The marker already sits on the highest bin and nothing has been visited yet. The first step
    // must leave it and not report bin 3 again.
    row("next: first step after a peak search moves")
        << false << "next" << -90.0 << OFF << 3 << 1 << lo << hi << 0 << 1000;
    row("next: lone bin before the plateau")
        << false << "next" << -90.0 << OFF << 3 << 3 << lo << hi << 0 << 120;
    // Bin 608 lies eight bins after bin 600, and eight is the avoided zone for 1001 bins. A
    // plateau wider than the zone is therefore met again at the zone's edge.
    row("next: plateau wider than the zone")
        << false << "next" << -90.0 << OFF << 3 << 5 << lo << hi << 0 << 608;
    row("next: walks down to D") << false << "next" << -90.0 << OFF << 3 << 8 << lo << hi << 0
                                 << 950;
    // One step more than the row above: after bin 950 no unvisited bin above -90 is left.
    row("next: nothing above threshold left")
        << false << "next" << -90.0 << OFF << 3 << 9 << lo << hi << 0 << STAYS;
    row("next: threshold and excursion")
        << false << "next" << -45.0 << 6.0 << 3 << 6 << lo << hi << 0 << 500;
    // The same walk as the next row, seven steps from bin 3. With the 6 dB excursion it ends
    // before bin 800; without it, bin 800 is reached.
    row("next: excursion stops above C")
        << false << "next" << -45.0 << 6.0 << 3 << 7 << lo << hi << 0 << STAYS;
    row("next: threshold without excursion reaches C")
        << false << "next" << -45.0 << OFF << 3 << 7 << lo << hi << 0 << 800;
    // With the threshold off, the first step from the floor at bin 300 goes up to the highest bin,
    // and the later steps go down from there.
    row("next: off, first step to the top")
        << false << "next" << OFF << OFF << 300 << 1 << lo << hi << 0 << 3;
    row("next: off, ever lower") << false << "next" << OFF << OFF << 300 << 3 << lo << hi << 0
                                 << 200;
    // Without a threshold each step needs a level below the marker's, so equal bins of a plateau
    // do not hold the walk up and it goes on to bin 500.
    row("next: off, equal plateau is not lower")
        << false << "next" << OFF << OFF << 300 << 5 << lo << hi << 0 << 500;
    // The peak at bin 200 reads -20 dBm, so the next one must lie at -26 or lower. Bin 500 at -30
    // qualifies.
    row("next: off, one excursion below")
        << false << "next" << OFF << 6.0 << 200 << 1 << lo << hi << 0 << 500;

    // Bin 1000 is higher, but this search takes the nearest peak on its side and not the highest.
    row("right: nearest peak") << false << "right" << -90.0 << OFF << 300 << 1 << lo << hi << 0
                               << 500;
    // Bin 120 has the same level but lies left of the marker. Looking the found level up over the
    // whole trace would land there.
    row("right: plateau bin found, not the equal bin at 120")
        << false << "right" << -90.0 << OFF << 550 << 1 << lo << hi << 0 << 600;
    // Bin 1000 is higher than all bins but bin 3, yet a marker at 960 does not reach it, because
    // the right search leaves the last bin out.
    row("right: last bin never searched")
        << false << "right" << -90.0 << OFF << 960 << 1 << lo << hi << 0 << STAYS;
    row("right: excursion") << false << "right" << -45.0 << 6.0 << 300 << 1 << lo << hi << 0 << 500;
    row("right: excursion excludes C")
        << false << "right" << -45.0 << 6.0 << 700 << 1 << lo << hi << 0 << STAYS;
    row("right: top tenth without threshold")
        << false << "right" << OFF << OFF << 300 << 1 << lo << hi << 0 << 500;
    // A peak has to stand 6 dB above the marker's -20 dBm, that is at -14 or more, and none is
    // found to the right.
    row("right: nothing an excursion above the marker")
        << false << "right" << OFF << 6.0 << 200 << 1 << lo << hi << 0 << STAYS;
    row("right: marker at the right end of the view")
        << false << "right" << -90.0 << OFF << 1000 << 1 << lo << hi << 0 << STAYS;

    row("left: refined inside the plateau")
        << false << "left" << -90.0 << OFF << 700 << 1 << lo << hi << 0 << 601;
    row("left: skirt refined to the peak")
        << false << "left" << -90.0 << OFF << 400 << 1 << lo << hi << 0 << 200;
    row("left: lone bin") << false << "left" << -90.0 << OFF << 150 << 1 << lo << hi << 0 << 120;
    // The peak at bin 3 is seven bins from the marker, inside the zone of eight, so it is passed
    // over.
    row("left: zone reaches the start")
        << false << "left" << -90.0 << OFF << 10 << 1 << lo << hi << 0 << STAYS;
    row("left: from the right end of the view")
        << false << "left" << -90.0 << OFF << 1000 << 1 << lo << hi << 0 << 950;
    row("left: from the left end of the view")
        << false << "left" << -90.0 << OFF << 0 << 1 << lo << hi << 0 << STAYS;
    // On the floor any bin can be the result. Bin 391 is nine bins away, the first one beyond the
    // zone of eight.
    row("left: top tenth without threshold")
        << false << "left" << OFF << OFF << 400 << 1 << lo << hi << 0 << 391;

    row("point left") << false << "point_left" << OFF << OFF << 500 << 1 << lo << hi << 0 << 499;
    row("point left from the first bin")
        << false << "point_left" << OFF << OFF << 0 << 1 << lo << hi << 0 << STAYS;
    row("point right from the last bin")
        << false << "point_right" << OFF << OFF << 1000 << 1 << lo << hi << 0 << STAYS;
    // Moves to the first bin above the threshold, here bin 499 on the skirt of the peak at 500,
    // and not to the peak itself.
    row("point right skips to the threshold")
        << false << "point_right" << -90.0 << OFF << 300 << 1 << lo << hi << 0 << 499;
    row("point left skips to the threshold")
        << false << "point_left" << -90.0 << OFF << 300 << 1 << lo << hi << 0 << 202;

    // The small trace runs from 1 GHz in steps of 1 MHz up to bin 49, with an avoided zone of a
    // single bin.
    const double slo = 1e9, shi = 1.049e9;
    // The highest bin is the last one. The plain peak search takes it, while the right search from
    // bin 45 further down does not.
    row("small: peak") << true << "peak" << OFF << OFF << 0 << 1 << slo << shi << 0 << 49;
    row("small: next leaves the peak")
        << true << "next" << -90.0 << OFF << 49 << 1 << slo << shi << 0 << 25;
    row("small: next walks on") << true << "next" << -90.0 << OFF << 49 << 3 << slo << shi << 0
                                << 40;
    row("small: next ends") << true << "next" << -90.0 << OFF << 49 << 4 << slo << shi << 0
                            << STAYS;
    row("small: next off from the floor")
        << true << "next" << OFF << OFF << 0 << 4 << slo << shi << 0 << 40;
    row("small: right") << true << "right" << -90.0 << OFF << 10 << 1 << slo << shi << 0 << 25;
    row("small: right next to the marker")
        << true << "right" << -90.0 << OFF << 24 << 1 << slo << shi << 0 << 25;
    row("small: right without threshold")
        << true << "right" << OFF << OFF << 10 << 1 << slo << shi << 0 << 25;
    row("small: right before the last bin")
        << true << "right" << -90.0 << OFF << 45 << 1 << slo << shi << 0 << STAYS;
    row("small: left") << true << "left" << -90.0 << OFF << 30 << 1 << slo << shi << 0 << 25;
    // The two sides differ here: the right search from bin 24 takes the neighbouring bin 25, while
    // the left search from bin 11 passes over the peak in its zone.
    row("small: left zone covers the peak")
        << true << "left" << -90.0 << OFF << 11 << 1 << slo << shi << 0 << STAYS;
    row("small: point right to the threshold")
        << true << "point_right" << -90.0 << OFF << 10 << 1 << slo << shi << 0 << 25;
}

void SearchTests::searches() {
    QFETCH(bool, small);
    QFETCH(QString, search);
    QFETCH(double, threshold);
    QFETCH(double, excursion);
    QFETCH(int, start);
    QFETCH(int, steps);
    QFETCH(double, view_lo);
    QFETCH(double, view_hi);
    QFETCH(int, dc_bins);
    QFETCH(int, expected);

    // Spectrum keeps plain pointers into these two vectors, so they must stay alive and unchanged
    // in size while s is in use.
    const QVector<double> f = small ? small_freqs() : fixture_freqs();
    const QVector<double> p = small ? small_powers() : fixture_powers();
    const QVector<double> untouched = p;
    const Spectrum s{f.constData(), p.constData(), static_cast<int>(f.size())};
    Settings settings;
    // NaN becomes a cleared flag. The value beside it is then filled with an ordinary number, so
    // that no NaN enters the settings.
    settings.threshold_on = !std::isnan(threshold);
    settings.threshold = settings.threshold_on ? threshold : -90.0;
    settings.excursion_on = !std::isnan(excursion);
    settings.excursion = settings.excursion_on ? excursion : 6.0;

    // Kept outside the loop: the walk to the next peak needs the bins visited in earlier steps,
    // and a fresh list each time would lead it back to them.
    std::vector<int> visited;
    std::vector<double> scratch;
    int at = start;
    std::optional<int> last;
    for (int step = 0; step < steps; ++step) {
        // Level and frequency are read again at each step, because the marker may have moved in
        // the step before.
        const double freq = f[at];
        const double power = p[at];
        if (search == "peak")
            last = find_peak(s, view_lo, view_hi, dc_bins, settings);
        else if (search == "next")
            last = find_next_peak(s, visited, at, power, settings);
        else if (search == "right")
            last = find_right_peak(s, freq, power, view_hi, settings, scratch);
        else if (search == "left")
            last = find_left_peak(s, freq, power, view_lo, settings, scratch);
        else if (search == "point_left")
            last = left_point(s, freq, settings);
        else
            last = right_point(s, freq, settings);
        // A search that finds nothing leaves the marker where it is, and a further step would
        // start from the same bin.
        if (last)
            at = *last;
    }
    if (expected == STAYS)
        QVERIFY2(!last, qPrintable(QStringLiteral("moved to bin %1").arg(last.value_or(-1))));
    else
        QCOMPARE(last.value_or(-1), expected);
    QCOMPARE(p, untouched);
}

// The expected values fit 0.8 % of the bins, rounded down but not below 1: 249 gives 1.99 and so
// 1, 250 gives 2, 1001 gives 8.008 and so 8, and 50 gives 0.4, raised to 1.
void SearchTests::avoided_zone_is_at_least_one_bin_data() {
    QTest::addColumn<int>("bins");
    QTest::addColumn<int>("expected");
    QTest::newRow("50") << 50 << 1;
    QTest::newRow("124") << 124 << 1;
    QTest::newRow("249") << 249 << 1;
    QTest::newRow("250") << 250 << 2;
    QTest::newRow("1001") << 1001 << 8;
    QTest::newRow("500000") << 500000 << 4000;
}

void SearchTests::avoided_zone_is_at_least_one_bin() {
    QFETCH(int, bins);
    QFETCH(int, expected);
    QCOMPARE(area_avoid(bins), expected);
}

void SearchTests::drag_snap_and_readings() {
    const QVector<double> f = fixture_freqs();
    QVector<double> p = fixture_powers();
    const Spectrum s{f.constData(), p.constData(), static_cast<int>(f.size())};
    // Over the floor the drag is ignored; on a skirt it snaps to the peak.
    QVERIFY(!drag_snap(s, f[300] + 3e4, -90));
    // The pointer is a fifth of a bin past bin 201, so it counts as bin 201 and is then pulled to
    // the peak at 200.
    QCOMPARE(drag_snap(s, f[201] + 2e4, -90).value_or(-1), 200);
    QCOMPARE(drag_snap(s, f[604], -90).value_or(-1), 600);

    // A frequency below or above the trace has no reading at all; the outermost bin is not used in
    // its place.
    QVERIFY(!reading_at(s, 2.39e9, false));
    QVERIFY(!reading_at(s, 2.51e9, false));
    // 40 kHz is less than half of the 100 kHz bin width, so bin 500 still answers. The fallback 1
    // differs from the expected level, so a missing reading fails the check.
    QCOMPARE(reading_at(s, f[500] + 4e4, false).value_or(1), -30.0);
    QCOMPARE(reading_at(s, f[500] + 5e4, false).value_or(1), -30.0); // halfway: the lower bin
    QCOMPARE(reading_at(s, f[203], true).value_or(1), -20.0);        // latched: 0.3 % around
    QCOMPARE(continuous_peak(s, -90).value_or(-1), 3);
    QVERIFY(!continuous_peak(s, -5)); // at the threshold is not above it

    // A level of exactly 0 is a real reading. Code that tests the number itself for truth would
    // take it for a missing one.
    p[700] = 0.0;
    QCOMPARE(reading_at(s, f[700], false).value_or(1), 0.0);
}

int run_search_tests(int argc, char** argv) {
    SearchTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_search.moc"

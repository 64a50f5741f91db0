// The waterfall model: group-maximum reduction, the bounded history, padding and refusals.

#include "history_tests.h"

#include "displays/waterfall_model.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <cmath>
#include <limits>

namespace {
// Lies below every finite power, so a group's maximum is a real value whenever the group has one.
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
}

// Each test builds its own model, so no history or axis carries over from one test to the next.
class TestWaterfallModel : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before reduction(), which then runs once per row. The limit is a ceiling,
    // not a target: the group size is the count divided by max_bins, rounded up.
    void reduction_data() {
        QTest::addColumn<QVector<double>>("data");
        QTest::addColumn<int>("max_bins");
        QTest::addColumn<QVector<double>>("expected");
        QTest::newRow("within the limit")
            << QVector<double>{1, 5, 2} << 3 << QVector<double>{1, 5, 2};
        QTest::newRow("pairs") << QVector<double>{1, 5, 7, 2, -3, -4} << 3
                               << QVector<double>{5, 7, -3};
        // Five values with a limit of 2 need groups of three: {1, 9, 3} gives 9, and the short
        // group {4, 8} gives 8 from the values it has.
        QTest::newRow("last group padded")
            << QVector<double>{1, 9, 3, 4, 8} << 2 << QVector<double>{9, 8};
        // Groups of three again: the peak opens the second group, and the seventh value forms a
        // group alone. Averaging would bury the -20.
        QTest::newRow("a narrow peak survives")
            << QVector<double>{-90, -90, -90, -20, -90, -90, -90} << 3
            << QVector<double>{-90, -20, -90};
        QTest::newRow("-inf stays no data") << QVector<double>{NEG_INF, NEG_INF, -50, NEG_INF} << 2
                                            << QVector<double>{NEG_INF, -50};
    }
    void reduction() {
        QFETCH(QVector<double>, data);
        QFETCH(int, max_bins);
        QFETCH(QVector<double>, expected);
        QCOMPARE(power_resample_smaller(data, max_bins), expected);
        // The length is worked out from the two counts alone and has to agree with the real
        // reduction, short last group included.
        QCOMPARE(resampled_length(data.size(), max_bins), expected.size());
    }

    void reduction_at_full_width() {
        QVector<double> data(10000);
        for (int i = 0; i < data.size(); ++i)
            data[i] = std::sin(i * 0.37) * 40;
        const QVector<double> pairs = power_resample_smaller(data, 6000);
        QCOMPARE(pairs.size(), 5000);
        // Exact comparison holds because a maximum is one of the inputs, unchanged.
        for (int k : {0, 1, 2499, 4999})
            QCOMPARE(pairs[k], std::max(data[2 * k], data[2 * k + 1]));

        // One value too many for pairs: 12001 values would make 6001 of them, over the limit.
        // Groups of three give 4001, the last holding only the -7.
        QVector<double> odd(2 * 6000 + 1, -100.0);
        odd.last() = -7;
        const QVector<double> threes = power_resample_smaller(odd, 6000);
        QCOMPARE(threes.size(), (2 * 6000 + 1 + 2) / 3);
        QCOMPARE(threes.last(), -7.0);
    }

    void wide_rows_and_axis_are_reduced_alike() {
        WaterfallModel model(std::nullopt, 600, 6000);
        QVector<double> freq(10000);
        for (int i = 0; i < freq.size(); ++i)
            freq[i] = 1e9 + i * 1e4;
        model.reset(freq);
        const auto x = model.get_x_data();
        QVERIFY(x);
        QCOMPARE(x->size(), 5000);
        // Each reduced point sits at the centre of the bins it stands for.
        QCOMPARE(x->first(), (freq[0] + freq[1]) / 2);
        QCOMPARE(x->last(), (freq[9998] + freq[9999]) / 2);
        // Rows come in at the axis's original width of 10000, not at the 5000 points the model
        // keeps.
        QVERIFY(model.add_row(flat(10000, -60)));
        QCOMPARE(model.get_latest_data(1)->cols, 5000);
        // 10001 bins in groups of two: the last group is one bin, and a tone keeps its
        // frequency to half a group anywhere (an even spread from the first to the last bin
        // would put it a bin off at the far end).
        QVector<double> odd(10001);
        for (int i = 0; i < odd.size(); ++i)
            odd[i] = 1e9 + i * 1e4;
        model.reset(odd);
        QVector<double> row = flat(10001, -90);
        row[9997] = -10;
        QVERIFY(model.add_row(row));
        const auto reduced = model.get_x_data();
        const QVector<double> top = model.get_latest_rows(1).front().power;
        const int k = int(std::max_element(top.cbegin(), top.cend()) - top.cbegin());
        // Bin 9997 shares a group with 9996, whose centre is half a bin, 5 kHz, below the tone.
        // That is the largest error allowed.
        QVERIFY(std::abs((*reduced)[k] - odd[9997]) <= 0.5e4);
        QCOMPARE(reduced->last(), odd.last());
    }

    void history_is_bounded() {
        WaterfallModel model(std::nullopt, 600);
        // Row i holds the value i throughout, so a value read back names the row it came from.
        for (int i = 0; i < 601; ++i)
            QVERIFY(model.add_row(flat(4, i), QVariant(), 1000.0 + i));
        QCOMPARE(model.row_count(), 600);
        const WaterfallMatrix all = model.get_all_data();
        // Here the matrix has a row per bin and a column per time, oldest first, the other way
        // round from get_latest_data.
        QCOMPARE(all.rows, 4);
        QCOMPARE(all.cols, 600);
        QCOMPARE(all.at(0, 0), 1.0); // row 0 was pushed out
        QCOMPARE(all.at(3, 599), 600.0);
        model.set_max_len(10);
        QCOMPARE(model.row_count(), 10);
        // Shrinking drops the oldest rows at once: 591 to 600 remain, and index 9 counts back from
        // the newest.
        QCOMPARE(model.get_latest_data(10)->at(9, 0), 591.0);
    }

    void rows_cut_from_a_wider_block_do_not_keep_it() {
        // A narrow view of a wide capture: the shown part of a 100 000-point block.
        QVector<double> block(100000, -90.0);
        block[5] = -20.0;
        // Shrinking a QVector keeps its allocation, so storing this one as it is would hold 800 kB
        // for ten values.
        block.resize(10);
        WaterfallModel model;
        for (int i = 0; i < 3; ++i)
            QVERIFY(model.add_row(block));
        for (const WaterfallRow& row : model.get_latest_rows(3)) {
            QCOMPARE(row.power, block);
            QVERIFY2(row.power.capacity() < 100, qPrintable(QString::number(row.power.capacity())));
        }
        // A row of its own size is shared, not copied.
        const QVector<double> exact = flat(10, -50);
        QVERIFY(model.add_row(exact));
        // Equal data pointers show that both vectors share one buffer; equal values alone would
        // not.
        QCOMPARE(model.get_latest_rows(1).front().power.constData(), exact.constData());
    }

    void latest_rows_newest_first_padded() {
        WaterfallModel model;
        QVERIFY(!model.get_latest_data(4)); // never had x data
        model.add_row({1, 2, 3}, QVariant(), 10.0);
        model.add_row({4, 5, 6}, QVariant(), 11.0);
        QVector<double> times;
        const auto padded = model.get_latest_data(4, true, &times);
        QVERIFY(padded);
        QCOMPARE(padded->rows, 4);
        QCOMPARE(padded->at(0, 0), 4.0);
        QCOMPARE(padded->at(1, 2), 3.0);
        QCOMPARE(padded->at(2, 1), NEG_INF);
        QCOMPARE(padded->at(3, 0), NEG_INF);
        QCOMPARE(times.size(), 4);
        QCOMPARE(times[0], 11.0);
        // Padding rows have no time, so theirs is NaN.
        QVERIFY(std::isnan(times[3]));
        const auto bare = model.get_latest_data(4, false);
        QCOMPARE(bare->rows, 2);

        model.reset(flat(100, 0));
        // With an axis but no rows the result is a matrix of padding, unlike the empty optional of
        // a model that never had an axis.
        const auto empty = model.get_latest_data(5);
        QVERIFY(empty);
        QCOMPARE(empty->rows, 5);
        QCOMPARE(empty->cols, 100);
        QVERIFY(std::all_of(empty->values.begin(), empty->values.end(),
                            [](double v) { return v == NEG_INF; }));
        QCOMPARE(model.get_latest_data(5, false)->rows, 0);
        QCOMPARE(model.get_latest_data(5, false)->cols, 100);
    }

    void row_of_other_width_is_refused() {
        WaterfallModel model(QVector<double>{1, 2, 3});
        QSignalSpy rows(&model, &WaterfallModel::sigNewDataRow);
        // Has to come before the call that logs; the test also fails if the message never appears.
        QTest::ignoreMessage(QtCriticalMsg, "refused a row of 4 values: the model's rows have 3");
        QVERIFY(!model.add_row({1, 2, 3, 4}));
        QCOMPARE(model.row_count(), 0);
        QCOMPARE(rows.count(), 0);
        QVERIFY(model.add_row({1, 2, 3}));
        QCOMPARE(rows.count(), 1);
    }

    void column_history_and_reentrant_reads() {
        WaterfallModel model(QVector<double>{100, 200, 300});
        // No row count can be -1, so a receiver that never ran would show up.
        int seen_inside = -1;
        // Receivers run with the lock held and may read the model again.
        connect(&model, &WaterfallModel::sigNewDataRow, this,
                [&](const WaterfallRow&) { seen_inside = model.get_latest_data(10, false)->rows; });
        model.add_row({1, 2, 3}, QVariant(), 5.0);
        model.add_row({4, 5, 6}, QVariant(), 6.0);
        // The second row is already counted inside its own signal, so a row is stored before it is
        // announced.
        QCOMPARE(seen_inside, 2);
        const auto slice = model.get_vslice(150); // first column at or above 150
        QCOMPARE(slice.first, (QVector<double>{5.0, 6.0}));
        QCOMPARE(slice.second, (QVector<double>{2.0, 5.0}));
        // A frequency above the whole axis falls back to the last column.
        QCOMPARE(model.get_vslice(1e9).second, (QVector<double>{3.0, 6.0}));
        QSignalSpy resets(&model, &WaterfallModel::sigReset);
        model.reset();
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.get_vslice(150).first.size(), 0);
    }
};

REGISTER_TEST(TestWaterfallModel);
#include "test_waterfall_model.moc"

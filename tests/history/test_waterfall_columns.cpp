// Which bins each waterfall pixel column shows: the pixel the spectrum's curve draws them on.

#include "history_tests.h"

#include "displays/waterfall_columns.h"

#include <QTest>

#include <limits>

class TestWaterfallColumns : public QObject {
    Q_OBJECT

private slots:
    void pixels_follow_the_spectrum() {
        // Sparse bins: 5 bins 100 Hz apart over 10 px of [0, 400 Hz]: bin i at pixel 2.5 i,
        // rounded; pixels between show the nearest bin.
        const WaterfallColumns sparse({0, 100, 200, 300, 400}, 0, 400, 10);
        QVector<int> shown;
        for (int px = 0; px < sparse.width(); ++px) {
            QCOMPARE(sparse.end(px) - sparse.begin(px), 1);
            shown.append(sparse.begin(px));
        }
        // 0 1 2 3 4 5 6 7 8 9 (bin 4 at 10 goes on the last pixel)
        QCOMPARE(shown, (QVector<int>{0, 0, 1, 1, 2, 2, 2, 3, 3, 4}));

        // Dense bins: 40 bins over 4 px: each pixel shows the ten that fall in it, and a tone in
        // one bin is the pixel's maximum.
        QVector<double> x(40);
        for (int i = 0; i < 40; ++i)
            x[i] = 1e6 + i * 1e3;
        const WaterfallColumns dense(x, 1e6, 1e6 + 40e3, 4);
        for (int px = 0; px < 4; ++px) {
            QCOMPARE(dense.begin(px), px * 10);
            QCOMPARE(dense.end(px), px * 10 + 10);
        }
        QVector<double> row(40, -100.0);
        row[27] = -20;
        double out[4];
        dense.reduce(row.constData(), out);
        QCOMPARE(out[2], -20.0);
        QCOMPARE(out[1], -100.0);

        // A view wider than the bins: pixels beyond them show no data.
        const WaterfallColumns zoomed_out({100, 200}, 0, 400, 8);
        double wide[8];
        const double two[2] = {-10, -20};
        zoomed_out.reduce(two, wide);
        QCOMPARE(wide[0], -std::numeric_limits<double>::infinity());
        QCOMPARE(wide[2], -10.0);
        QCOMPARE(wide[4], -20.0);
        QCOMPARE(wide[7], -std::numeric_limits<double>::infinity());

        // Frequencies that do not rise: spread by index.
        const WaterfallColumns by_index(QVector<double>(3, 0.0), 0, 0, 4);
        QCOMPARE(by_index.begin(0), 0);
        QCOMPARE(by_index.begin(3), 2);
    }
};

REGISTER_TEST(TestWaterfallColumns);
#include "test_waterfall_columns.moc"

// The demodulator's tuning rules: what the entry reads, the step grid, and the mode per band.

#include "tuning.h"

#include "support/test_registry.h"

#include <QTemporaryDir>
#include <QtTest>

// Table-driven and direct checks of three pure rules in demod: turning typed text into hertz,
// moving a frequency along a step grid, and choosing a mode for a frequency. The mode checks also
// write choices through one BandModes and read them back through another on the same ini file, so
// the file itself carries the state between them.
class TestTuning : public QObject {
    Q_OBJECT

private slots:
    void entry_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("hz");
        QTest::newRow("bare number is MHz") << "145.500001" << true << 145500001.0;
        QTest::newRow("unit letter") << "98.5M" << true << 98.5e6;
        QTest::newRow("unit word") << " 145.5 MHz " << true << 145.5e6;
        QTest::newRow("kilohertz") << "145512k" << true << 145512e3;
        QTest::newRow("hertz") << "433920000 Hz" << true << 433.92e6;
        QTest::newRow("gigahertz") << "2.4G" << true << 2.4e9;
        QTest::newRow("comma") << "145,5" << false << 0.0;
        QTest::newRow("negative") << "-1" << false << 0.0;
        QTest::newRow("not finite") << "inf" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
    }
    void entry_text() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, hz);
        double got = -1.0;
        QCOMPARE(demod::parse_entry_frequency(text, &got), ok);
        // A refused entry has no frequency to compare. QCOMPARE on doubles tolerates about one
        // part in 10^12, so the 1 Hz in 145.500001 MHz still counts.
        if (ok)
            QCOMPARE(got, hz);
    }

    void steps() {
        // 145500000 is 11640 steps of 12500. 6249 Hz above it is just under half a step and rounds
        // down; 6250 Hz is exactly half and rounds up.
        QCOMPARE(demod::snap_to_step(145506249.0, 12500), 145500000.0);
        QCOMPARE(demod::snap_to_step(145506250.0, 12500), 145512500.0);
        // Off the grid, a step lands on the grid next to it.
        QCOMPARE(demod::step_from(145512341.0, 12500, 1), 145525000.0);
        // The start is snapped first, to step 11641, and the count applied after: 11631 * 12500 =
        // 145387500.
        QCOMPARE(demod::step_from(145512341.0, 12500, -10), 145387500.0);
        // The grid counts from 0 Hz even for a step that divides no round frequency: 7074000 snaps
        // to 849 * 8333, and one more is 850 * 8333 = 7083050.
        QCOMPARE(demod::step_from(7074000.0, 8333, 1), 7083050.0);
    }

    void band_modes() {
        using demod::Mode;
        QCOMPARE(demod::BandModes().mode_for(87.5e6), Mode::WFM);
        QCOMPARE(demod::BandModes().mode_for(108e6), Mode::WFM);
        // Both ends of the broadcast band belong to it, so 1 Hz above 108 MHz is already outside.
        QCOMPARE(demod::BandModes().mode_for(108.000001e6), Mode::NFM);
        QCOMPARE(demod::BandModes().mode_for(118e6), Mode::AM);
        QCOMPARE(demod::BandModes().mode_for(136.975e6), Mode::AM);
        QCOMPARE(demod::BandModes().mode_for(137.5e6), Mode::NFM);
        QCOMPARE(demod::BandModes().mode_for(14.2e6), Mode::NFM);
        QTemporaryDir dir;
        const QString path = dir.filePath("demodulator.ini");
        {
            demod::BandModes modes(path);
            // Frequencies outside the two named bands share one choice, so USB set at 14.2 MHz
            // also answers for 433 MHz.
            modes.remember(14.2e6, Mode::USB);
            modes.remember(120e6, Mode::NFM);
            QCOMPARE(modes.mode_for(433e6), Mode::USB);
            QCOMPARE(modes.mode_for(98e6), Mode::WFM);
        }
        demod::BandModes again(path);
        QCOMPARE(again.mode_for(1e9), Mode::USB);
        QCOMPARE(again.mode_for(130e6), Mode::NFM);
        QCOMPARE(again.mode_for(100e6), Mode::WFM);
        // A file edited by hand with a mode that does not exist falls back to the band's own.
        QFile file(path);
        // WriteOnly truncates, so the NFM remembered for this band is gone and cannot explain the
        // result.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[band_modes]\nair=FM\n");
        file.close();
        QCOMPARE(demod::BandModes(path).mode_for(130e6), Mode::AM);
    }
};

REGISTER_TEST(TestTuning);
#include "test_tuning.moc"

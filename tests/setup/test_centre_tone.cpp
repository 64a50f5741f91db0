// A tone exactly at the centre frequency, in every capture mode the span leads to: it reads at
// its level, and with no tone there the I/Q path's own DC offset (which the simulated analyzer
// adds like a real one) shows nowhere in the spectrum.

#include "rig.h"
#include "setup_tests.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr double CENTRE = 2405e6;
constexpr double TONE_DBM = -30.0;

} // namespace

class TestCentreTone : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> rig;

    // Waits for a spectrum captured wholly after the call (the one in flight may predate it).
    bool fresh_spectrum() {
        const int mark = rig->captures;
        return QTest::qWaitFor([&] { return rig->captures > mark + 1; }, WAIT_MS);
    }
    // Highest reading within `width` Hz of the centre.
    double reading_at_centre(double width) const {
        const QVector<double>& f = rig->last_freq;
        const QVector<double>& p = rig->last_power;
        double best = -1e9;
        for (int i = 0; i < f.size(); ++i)
            if (std::abs(f[i] - CENTRE) <= width)
                best = std::max(best, p[i]);
        return best;
    }

private slots:
    void initTestCase() {
        rig = std::make_unique<Rig>();
        QVERIFY(rig->attach());
    }
    void cleanupTestCase() { rig.reset(); }

    void tone_at_the_centre_reads_at_its_level_data() {
        QTest::addColumn<double>("span");
        QTest::addColumn<QString>("capturemode");
        QTest::addColumn<QString>("rfe_mode");
        QTest::addColumn<int>("decimation");
        QTest::newRow("sweep") << 100e6 << "Sweep"
                               << "SH" << 1;
        QTest::newRow("block, full band") << 30e6 << "Capture"
                                          << "SH" << 1;
        QTest::newRow("block, I/Q decimated by 4") << 20e6 << "Capture"
                                                   << "SH" << 4;
        QTest::newRow("block, I/Q decimated by 32") << 2e6 << "Capture"
                                                    << "SH" << 32;
        QTest::newRow("block, I/Q decimated by 512") << 0.15e6 << "Capture"
                                                     << "SH" << 512;
        QTest::newRow("block, HDR") << 0.08e6 << "Capture"
                                    << "HDR" << 1;
    }
    void tone_at_the_centre_reads_at_its_level() {
        QFETCH(double, span);
        QFETCH(QString, capturemode);
        QFETCH(QString, rfe_mode);
        QFETCH(int, decimation);
        rig->sim.scene().tones = {{CENTRE, TONE_DBM}};
        rig->set_window(CENTRE, span);
        const SpecAState& s = *rig->c.state();
        QCOMPARE(s.capturemode(), capturemode);
        QCOMPARE(s.rfe_mode(), rfe_mode);
        QCOMPARE(s.get_decimation(), decimation);
        // The wideband I/Q correction is on, as the preset leaves it.
        QVERIFY(rig->c.app_options().value("wideband_correction").toBool());
        QVERIFY(rig->wait_spectrum(CENTRE - span / 2, CENTRE + span / 2, span * 0.01));
        QVERIFY(fresh_spectrum());
        const double bin = span / std::max(1, int(rig->last_freq.size()) - 1);
        const double level = reading_at_centre(3 * bin);
        QVERIFY2(std::abs(level - TONE_DBM) <= 1.0,
                 qPrintable(QString("the centre reads %1 dBm").arg(level)));

        // Without the tone nothing stands out: the analyzer's LO leakage is suppressed.
        rig->sim.scene().tones.clear();
        QVERIFY(fresh_spectrum());
        const double highest =
            *std::max_element(rig->last_power.constBegin(), rig->last_power.constEnd());
        QVERIFY2(highest < TONE_DBM - 25.0,
                 qPrintable(QString("an empty band peaks at %1 dBm").arg(highest)));
        rig->sim.scene().tones = {{CENTRE, TONE_DBM}};
    }
};

int run_centre_tone_tests(int argc, char** argv) {
    TestCentreTone t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_centre_tone.moc"

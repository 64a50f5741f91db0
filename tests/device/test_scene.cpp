// The simulated scene's own bounds: values no scene needs are refused with a reason, and a
// level that overflows the synthesis clips like any signal beyond full scale.

#include "device_tests.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtEndian>

class SimulatorSceneTests : public SimulatorTest {
    Q_OBJECT

private slots:
    void init() { start_simulator(); }
    void cleanup() { stop_simulator(); }

    // Outside bytes of a scene: values no scene needs are refused with a reason, and a level
    // that overflows the synthesis clips like any signal beyond full scale.
    void scene_values_are_bounded_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("usual") << QByteArray(R"({"tones":[{"freq":1e9,"level":-30}]})")
                               << QString();
        QTest::newRow("huge level")
            << QByteArray(R"({"tones":[{"freq":1e9,"level":1e300}]})") << "\"level\"";
        QTest::newRow("huge burst period")
            << QByteArray(R"({"bursts":[{"freq":1e9,"level":-30,"period":1e300}]})")
            << "\"period\"";
        QTest::newRow("duty above one")
            << QByteArray(R"({"bursts":[{"freq":1e9,"level":-30,"duty":2}]})") << "\"duty\"";
        QTest::newRow("negative bandwidth")
            << QByteArray(R"({"wideband":[{"center":1e9,"bandwidth":-5,"level":-30}]})")
            << "\"bandwidth\"";
        QTest::newRow("huge frequency")
            << QByteArray(R"({"tones":[{"freq":-1e308,"level":-30}]})") << "\"freq\"";
        QTest::newRow("latitude") << QByteArray(R"({"gps":{"latitude":91}})") << "\"latitude\"";
        QTest::newRow("list entry not an object")
            << QByteArray(R"({"tones":[{"freq":1e9,"level":-30},0]})") << "\"tones\"";
    }

    void scene_values_are_bounded() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        Scene scene;
        QString why;
        QCOMPARE(parse_scene(json, scene, &why), error.isEmpty());
        QVERIFY2(why.contains(error), qPrintable(why));
    }

    void overflowing_level_clips_and_flags_overrange_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("decimation");
        QTest::newRow("real") << "SH" << 1;
        QTest::newRow("I/Q") << "SH" << 4;
    }

    void overflowing_level_clips_and_flags_overrange() {
        QFETCH(QString, mode);
        QFETCH(int, decimation);
        sim->scene().tones = {{2.4e9, 1e300}};
        const NrxSimulator::Block b = sim->synthesize(mode, 2.41e9, 4096, decimation, 0.0);
        QVERIFY(b.overrange);
        for (qint32 v : b.samples)
            QVERIFY2(v >= -8192 && v <= 8191, qPrintable(QString::number(v)));
    }
};

REGISTER_TEST(SimulatorSceneTests);
#include "test_scene.moc"

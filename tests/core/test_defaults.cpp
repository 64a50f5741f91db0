/*
 * Pins down the settings that SpecA_Defaults produces, both without a device and with altered
 * device properties. The first tests pass a null pointer and compare values, variant types, key
 * order and the nested device and location maps. A later one changes the frequency limits and
 * checks which defaults are derived from them and which stay fixed. Types and order are checked as
 * strictly as values, so changing an int to a double or moving a key fails here.
 */
#include "core_tests.h"

#include "core/speca_defaults.h"
#include "device/data_formats.h"

#include <QtTest>

namespace {

// Wraps a number as a 64-bit integer variant; a plain literal would become an int or a double and
// fail the type comparisons.
QVariant whole(qlonglong n) {
    return QVariant::fromValue<qlonglong>(n);
}

// Lists the keys in the map's own iteration order, without sorting, so that comparing two lists
// also checks the order.
QStringList keys_of(const OptionMap& map) {
    QStringList keys;
    for (const auto& e : map)
        keys << e.first;
    return keys;
}

} // namespace

class TestDefaults : public QObject {
    Q_OBJECT

private slots:
    void no_device_values_and_types() {
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        const QVariant actual = SpecA_Defaults(nullptr).value(key);
        // Compared before the value because variants holding different numeric types can still be
        // equal: an int 1 equals a 64-bit 1.
        QCOMPARE(actual.typeId(), expected.typeId());
        QCOMPARE(actual, expected);
    }
    void no_device_values_and_types_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        // The window limits follow from 9 kHz, 8 GHz and the 50 kHz minimum span. The lowest
        // center is 9000 + 25000 = 34000, the highest start is 8 GHz - 50 kHz = 7999950000, and
        // the default center is the midpoint, 4000004500.
        const QList<std::pair<const char*, QVariant>> rows = {
            {"capturemode", QString("Sweep")},
            {"center", 4000004500.0},
            {"centermin", 34000.0},
            {"centermax", 7999975000.0},
            {"span", 7999991000.0},
            {"spanmin", 50000.0},
            {"spanmax", 7999991000.0},
            {"fstart", 9000.0},
            {"fstartmin", 9000.0},
            {"fstartmax", 7999950000.0},
            {"fstop", 8000000000.0},
            {"fstopmin", 59000.0},
            {"fstopmax", 8000000000.0},
            {"rbw_auto", true},
            {"rbw", 488281.0},
            {"rbw_values", QVariantList{30.0, 100.0, 300.0, 488.281}},
            {"vbw_ratio", whole(1)},
            {"decimation", whole(1)},
            {"fshift", 0.0},
            {"playback", false},
            {"recording", false},
            {"expectedIQformat", VRT_IFDATA_I14},
            {"device_class", QString("solvane.NRX")},
            {"device_identifier", QString("unknown")},
            {"save_time_limited", true},
        };
        for (const auto& [key, value] : rows)
            QTest::newRow(key) << QString(key) << value;
    }

    void no_device_key_order_and_nested_maps() {
        const OptionMap d = SpecA_Defaults(nullptr);
        // A new default must be added to this list at the position where it is inserted, not just
        // anywhere.
        QCOMPARE(keys_of(d), QStringList({"capturemode",
                                          "center",
                                          "centermin",
                                          "centermax",
                                          "span",
                                          "spanmin",
                                          "spanmax",
                                          "fstart",
                                          "fstartmin",
                                          "fstartmax",
                                          "fstop",
                                          "fstopmin",
                                          "fstopmax",
                                          "rbw_auto",
                                          "rbw",
                                          "rbw_values",
                                          "vbw_ratio",
                                          "decimation",
                                          "fshift",
                                          "playback",
                                          "recording",
                                          "device_settings",
                                          "expectedIQformat",
                                          "device_class",
                                          "device_identifier",
                                          "geolocation",
                                          "save_time_limited"}));

        const OptionMap ds = d.value("device_settings").value<OptionMap>();
        const OptionMap expected_ds{
            {"attenuator", whole(30)},
            {"psfm_gain", QString("high")},
            {"iq_output_path", QString("DIGITIZER")},
            {"hdr_gain", 25.0},
            {"pll_reference", QString("INT")},
            {"trigger", QVariant::fromValue(OptionMap{{"type", QString("NONE")},
                                                      {"fstart", whole(9000)},
                                                      {"fstop", whole(8000000000LL)},
                                                      {"amplitude", -100.0}})},
            {"rfe_mode", QString("SH")},
            {"freq", 4000000000.0}};
        // The keys are compared first, so an extra, absent or moved setting shows up before the
        // loop looks at single values.
        QCOMPARE(keys_of(ds), keys_of(expected_ds));
        for (const auto& [key, value] : expected_ds) {
            QCOMPARE(ds.value(key).typeId(), value.typeId());
            QCOMPARE(ds.value(key), value);
        }

        const OptionMap geo = d.value("geolocation").value<OptionMap>();
        QCOMPARE(keys_of(geo), QStringList({"track", "altitude", "longitude", "speedoverground",
                                            "magneticvariation", "latitude", "heading"}));
        // With no position known, the keys exist but hold invalid variants, which keeps "no
        // reading" distinct from a real zero.
        for (const auto& e : geo)
            QVERIFY(!e.second.isValid());
    }

    void device_window_follows_properties_but_trigger_and_freq_do_not() {
        // A local copy, so the changed limits do not reach other tests.
        DeviceProperties p = Q7300XProperties();
        p.MIN_FREQ = 100000.0;
        p.MAX_TUNABLE["SH"] = 6000000000.0;
        const OptionMap d = SpecA_Defaults(&p);
        QCOMPARE(d.value("fstart").toDouble(), 100000.0);
        QCOMPARE(d.value("fstop").toDouble(), 6000000000.0);
        // The span is 6 GHz - 100 kHz, and the center is half of 6 GHz + 100 kHz, or 3000050000.
        QCOMPARE(d.value("span").toDouble(), 5999900000.0);
        QCOMPARE(d.value("center").toDouble(), 3000050000.0);
        // Half the 50 kHz minimum span above the new lower limit: 100000 + 25000.
        QCOMPARE(d.value("centermin").toDouble(), 125000.0);
        QCOMPARE(d.value("fstartmax").toDouble(), 5999950000.0);
        const OptionMap ds = d.value("device_settings").value<OptionMap>();
        // The tuning frequency and the trigger range keep their fixed values even though 8 GHz now
        // lies above the device's 6 GHz limit.
        QCOMPARE(ds.value("freq").toDouble(), 4000000000.0);
        const OptionMap trigger = ds.value("trigger").value<OptionMap>();
        QCOMPARE(trigger.value("fstart").toLongLong(), 9000);
        QCOMPARE(trigger.value("fstop").toLongLong(), 8000000000LL);
    }

    // The order of the modes is part of the check as well.
    void modes() { QCOMPARE(speca_modes(), QStringList({"Sweep", "SH", "HDR"})); }
};

int run_defaults_tests(int argc, char** argv) {
    // The test object lives on the stack for the length of the run, and the failure count goes
    // back to main, which adds it up.
    TestDefaults t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_defaults.moc"

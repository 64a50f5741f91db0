/*
 * Checks the SpecAState record through its public calls: which fields count as present, how values
 * nested in the device settings are read, and how records are copied, overridden, and turned into
 * an ordered map and back. Several tests load the factory map from SpecA_Defaults(nullptr), change
 * an entry or two and look at the effect. The slots share no state, because each one builds its
 * own records. run_state_tests passes the object to Qt Test and returns its result.
 */
#include "core_tests.h"

#include "core/speca_defaults.h"
#include "core/state.h"

#include <QtTest>

#include <stdexcept>

// The class sits in a .cpp file, so its meta-object code comes from the moc file included at the
// end; without that include the program would not link.
class TestState : public QObject {
    Q_OBJECT

private slots:
    // An empty record still answers the derived reads with fixed fallbacks, so callers need no
    // has() check before them. An unknown name yields an invalid QVariant, not an exception.
    void new_record_has_every_field_absent() {
        SpecAState s;
        QCOMPARE(SpecAState::FIELDS().size(), 28);
        for (const QString& f : SpecAState::FIELDS())
            QVERIFY2(!s.has(f), qPrintable(f));
        QVERIFY(!s.get("no_such_field").isValid());
        QCOMPARE(s.rfe_mode(), QString("SH"));
        QCOMPARE(s.trigger_type(), QString("NONE"));
        QCOMPARE(s.get_decimation(), 1);
        QVERIFY(!s.sweeping());
    }

    // The map has 26 keys against 28 fields, and save_time_limited is among those left out.
    // Comparing the key lists whole makes the order part of the contract, so moving a key fails
    // here as surely as dropping one.
    void json_object_of_factory_record_has_26_keys_in_order() {
        SpecAState s = SpecAState::from_map(SpecA_Defaults(nullptr));
        const OptionMap json = s.to_json_object();
        QStringList keys;
        for (const auto& e : json)
            keys << e.first;
        QCOMPARE(keys, SpecAState::JSON_KEYS());
        QCOMPARE(keys.size(), 26);
        QVERIFY(!keys.contains("save_time_limited"));
        QCOMPARE(json.value("device_identifier").toString(), QString("unknown"));
        QCOMPARE(json.value("center").toDouble(), 4000004500.0);
        QCOMPARE(json.value("device_settings").value<OptionMap>(),
                 SpecA_Defaults(nullptr).value("device_settings").value<OptionMap>());
    }

    void json_object_is_empty_without_identifier_data() {
        QFETCH(QVariant, identifier);
        SpecAState s = SpecAState::from_map(SpecA_Defaults(nullptr));
        s.set("device_identifier", identifier);
        QVERIFY(s.to_json_object().isEmpty());
    }
    void json_object_is_empty_without_identifier_data_data() {
        QTest::addColumn<QVariant>("identifier");
        QTest::newRow("absent") << QVariant();
        QTest::newRow("empty text") << QVariant(QString());
        QTest::newRow("empty bytes") << QVariant(QByteArray());
    }

    // to_json_object also stores the cleaned text back into the record, so the reads of s below
    // must come after that call. The bytes end in \r\n, which trimming removes.
    void identifier_bytes_become_trimmed_text_in_the_record() {
        SpecAState s = SpecAState::from_map(SpecA_Defaults(nullptr));
        s.set("device_identifier", QByteArray("Solvane,Q7300X,190123,1.4.2\r\n"));
        const OptionMap json = s.to_json_object();
        QCOMPARE(json.value("device_identifier").typeId(), int(QMetaType::QString));
        QCOMPARE(json.value("device_identifier").toString(),
                 QString("Solvane,Q7300X,190123,1.4.2"));
        QCOMPARE(s.get("device_identifier").typeId(), int(QMetaType::QString));
        QCOMPARE(s.device_identifier(), QString("Solvane,Q7300X,190123,1.4.2"));
    }

    void derived_reads() {
        SpecAState s;
        OptionMap ds{{"rfe_mode", QString("HDR")}};
        s.set("device_settings", QVariant::fromValue(ds));
        QCOMPARE(s.rfe_mode(), QString("HDR"));
        QCOMPARE(s.trigger_type(), QString("NONE")); // no trigger map
        // A trigger map without a "type" entry falls back to NONE, exactly as a missing trigger
        // map does.
        s.set_device_setting("trigger", QVariant::fromValue(OptionMap{{"fstart", 1.0}}));
        QCOMPARE(s.trigger_type(), QString("NONE")); // trigger without a type
        s.set_device_setting("trigger", QVariant::fromValue(OptionMap{{"type", "LEVEL"}}));
        QCOMPARE(s.trigger_type(), QString("LEVEL"));
        // get_decimation gives an int whether the stored number is a double (4.0 gives 4) or a
        // 64-bit whole number (8).
        s.set("decimation", 4.0);
        QCOMPARE(s.get_decimation(), 4);
        s.set("decimation", QVariant::fromValue<qlonglong>(8));
        QCOMPARE(s.get_decimation(), 8);
        s.set("capturemode", QString("Sweep"));
        QVERIFY(s.sweeping());
        s.set("capturemode", QString("Capture"));
        QVERIFY(!s.sweeping());
    }

    void overrides_replace_source_values_and_absent_is_not_given() {
        const SpecAState source = SpecAState::from_map(SpecA_Defaults(nullptr));
        // Presence decides, not truth: 0.0 is a real override and replaces the source's center,
        // while an invalid QVariant means "not given" and leaves the source's span in place.
        const SpecAState s(&source, OptionMap{{"center", 0.0}, {"span", QVariant()}});
        QVERIFY(s.has("center"));
        QCOMPARE(s.center(), 0.0);
        QCOMPARE(s.span(), source.span());
        QCOMPARE(s.capturemode(), QString("Sweep"));

        // The source may be null; then only the overrides are present.
        const SpecAState bare(nullptr, OptionMap{{"rbw", 100.0}});
        QCOMPARE(bare.rbw(), 100.0);
        QVERIFY(!bare.has("center"));

        // A key outside the field set is refused here, although set() accepts the same key on an
        // existing record.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 SpecAState(&source, OptionMap{{"auto_rbw", true}}));
    }

    // Both a plain setting and the nested trigger map are changed in the copy. Had the two records
    // shared their settings, the source would no longer read 30 and NONE.
    void device_settings_are_copied_so_changes_stay_apart() {
        SpecAState source = SpecAState::from_map(SpecA_Defaults(nullptr));
        SpecAState copy(&source, OptionMap());
        copy.set_device_setting("attenuator", QVariant::fromValue<qlonglong>(10));
        OptionMap trigger = copy.device_setting("trigger").value<OptionMap>();
        trigger.insert("type", QString("LEVEL"));
        copy.set_device_setting("trigger", QVariant::fromValue(trigger));

        QCOMPARE(source.device_setting("attenuator").toLongLong(), 30);
        QCOMPARE(source.trigger_type(), QString("NONE"));
        QCOMPARE(copy.trigger_type(), QString("LEVEL"));
    }

    void extra_entries_are_readable_but_not_part_of_the_map() {
        SpecAState s = SpecAState::from_map(SpecA_Defaults(nullptr));
        s.set("auto_rbw", true);
        QVERIFY(s.has("auto_rbw"));
        QCOMPARE(s.get("auto_rbw").toBool(), true);
        QVERIFY(!s.to_json_object().contains("auto_rbw"));
        // Building a record from another one carries over the fields but drops extra entries.
        const SpecAState copy(&s, OptionMap());
        QVERIFY(!copy.has("auto_rbw"));
    }

    // No defaults are filled in: keys missing from the map stay absent, and an unknown key throws.
    void from_json_object_takes_exactly_the_map() {
        const SpecAState s = SpecAState::from_json_object(
            OptionMap{{"center", 1e9}, {"save_until", QDateTime(QDate(2024, 1, 2), QTime(3, 4))}});
        QCOMPARE(s.center(), 1e9);
        QVERIFY(s.has("save_until"));
        QVERIFY(!s.has("span"));
        QVERIFY(!s.has("capturemode"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 SpecAState::from_json_object(OptionMap{{"auto_rbw", true}}));
    }

    // The comparison covers only JSON_KEYS, since a field outside that list, such as
    // save_time_limited, does not survive the trip.
    void json_round_trip_gives_an_equal_record() {
        SpecAState s = SpecAState::from_map(SpecA_Defaults(nullptr));
        const SpecAState back = SpecAState::from_json_object(s.to_json_object());
        for (const QString& key : SpecAState::JSON_KEYS())
            QCOMPARE(back.get(key), s.get(key));
        QVERIFY(!back.has("save_time_limited"));
    }
};

int run_state_tests(int argc, char** argv) {
    TestState t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_state.moc"

// The location and identity read-outs on their own: the degrees-minutes-seconds text (with the
// seconds carrying into minutes and degrees), the location lines keeping what a report lacks, and
// identification strings with fields missing.

#include "support/test_registry.h"

#include "core/controller.h"
#include "tools/device_dialog.h"
#include "tools/gps_widget.h"

#include <QLabel>
#include <QTest>

#include <cmath>
#include <limits>

// Drives the conversion helper, the location widget and the identity parser directly, with no
// analyzer behind the controller. The table tests pair a slot ending in _data, which lays out the
// rows, with the slot of the same base name, which Qt Test runs once for each row. The location
// test hands self-made states straight to the widget and is one long sequence: later checks rely
// on text that earlier reports left in the labels. The identity side is tested twice, first as
// plain parsing and then through the labels of the dialog.
class TestLocationText : public QObject {
    Q_OBJECT

    static OptionMap geo(std::initializer_list<std::pair<QString, QVariant>> entries) {
        OptionMap m;
        for (const auto& e : entries)
            m.insert(e.first, e.second);
        return m;
    }

private slots:
    void decimal_to_dms_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("axis");
        QTest::addColumn<QString>("text");
        QTest::newRow("half degree") << 45.5 << "NS" << QString::fromUtf8("45°30'0.0\"N");
        QTest::newRow("west") << -75.25 << "EW" << QString::fromUtf8("75°15'0.0\"W");
        // 0.8688 degrees are 52.128 minutes, and 0.128 minutes are 7.68 seconds, shown as 7.7. The
        // sign only picks the letter; the digits come from the magnitude.
        QTest::newRow("south") << -33.8688 << "NS" << QString::fromUtf8("33°52'7.7\"S");
        QTest::newRow("zero is north") << 0.0 << "NS" << QString::fromUtf8("0°0'0.0\"N");
        QTest::newRow("zero is east") << 0.0 << "EW" << QString::fromUtf8("0°0'0.0\"E");
        // Seconds that round to 60 carry into the minutes, and 60 minutes into the degrees.
        QTest::newRow("carry into degrees") << 10.99999 << "NS" << QString::fromUtf8("11°0'0.0\"N");
        // 59.97 seconds round to 60.0 at one decimal, so 34 minutes become 35 and the seconds
        // restart at 0.0.
        QTest::newRow("carry into minutes")
            << (12 + 34 / 60.0 + 59.97 / 3600.0) << "EW" << QString::fromUtf8("12°35'0.0\"E");
        // The carry works on the magnitude: 0.99999 minutes are 59.9994 seconds, which round to
        // 60.0, fill the hour of minutes and turn 10 degrees into 11, still west.
        QTest::newRow("carry negative")
            << -(10 + 59.99999 / 60.0) << "EW" << QString::fromUtf8("11°0'0.0\"W");
        // 59.94 rounds down to 59.9, so nothing carries.
        QTest::newRow("just below the carry")
            << (12 + 34 / 60.0 + 59.94 / 3600.0) << "NS" << QString::fromUtf8("12°34'59.9\"N");
        QTest::newRow("not a number") << std::nan("") << "NS" << QString("--");
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "EW"
                                  << QString("--");
    }

    void decimal_to_dms() {
        QFETCH(double, value);
        QFETCH(QString, axis);
        QFETCH(QString, text);
        QCOMPARE(_decimal_to_dms(value, axis), text);
    }

    void location_lines_keep_what_a_report_lacks() {
        SpecAController c(nullptr, nullptr);
        GPSWidget gps(&c);
        const LocationLines& l = gps.lines();
        QCOMPARE(l.latitude->text(), QString("--"));

        // Each report is built from the controller's own state, not from the previous report. Old
        // text that survives therefore comes from the widget itself.
        auto report = [&](const OptionMap& g) {
            auto state = std::make_shared<SpecAState>(
                c.state().get(), OptionMap{{"geolocation", QVariant::fromValue(g)}});
            gps.state_changed(state, {"geolocation"});
        };
        report(geo({{"latitude", -33.8688},
                    {"longitude", 151.2093},
                    {"altitude", 28.0},
                    {"speedoverground", 1.5},
                    {"track", 123.4567}}));
        QCOMPARE(l.latitude->text(), QString::fromUtf8("Latitude: 33°52'7.7\"S"));
        // 0.2093 degrees are 12.558 minutes, and 0.558 minutes are 33.48 seconds, shown as 33.5.
        QCOMPARE(l.longitude->text(), QString::fromUtf8("Longitude: 151°12'33.5\"E"));
        QCOMPARE(l.altitude->text(), QString("Altitude: 28.000 m"));
        QCOMPARE(l.speed->text(), QString("Speed: 1.500 m/s"));
        QCOMPARE(l.track->text(), QString::fromUtf8("Track: 123.457°"));
        QCOMPARE(l.fix_warning->text(), QString());

        // Latitude lost, altitude new: the old latitude stays, the warning shows.
        report(geo({{"latitude", QVariant()}, {"longitude", 151.0}, {"altitude", 30.25}}));
        QCOMPARE(l.latitude->text(), QString::fromUtf8("Latitude: 33°52'7.7\"S"));
        QCOMPARE(l.altitude->text(), QString("Altitude: 30.250 m"));
        QCOMPARE(l.fix_warning->text(), LocationLines::NO_FIX);

        // A recording's text that is no number, or a non-finite number, counts as absent.
        report(geo({{"latitude", QString("junk")}, {"longitude", std::nan("")}}));
        // This is the 151.0 of the second report, not the 151.2093 of the first: the NaN left the
        // latest good value standing.
        QCOMPARE(l.longitude->text(), QString::fromUtf8("Longitude: 151°0'0.0\"E"));
        QCOMPARE(l.fix_warning->text(), LocationLines::NO_FIX);

        // Something that is not a map under the key changes nothing.
        auto odd = std::make_shared<SpecAState>(c.state().get(),
                                                OptionMap{{"geolocation", QString("none")}});
        gps.state_changed(odd, {"geolocation"});
        // The altitude is still that of the second report. It outlived a report without an
        // altitude key as well as this text value.
        QCOMPARE(l.altitude->text(), QString("Altitude: 30.250 m"));
    }

    void identity_fields_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("lines"); // model, serial, product version, firmware
        // The second field is split at its space into model and product version, so the expected
        // order differs from the order in the string.
        QTest::newRow("complete") << "Solvane,Q7300X 2.1,SN123,1.4.2"
                                  << QStringList{"Q7300X", "SN123", "2.1", "1.4.2"};
        QTest::newRow("no product version")
            << "Solvane,Q7300X,SIM00001,1.4.2" << QStringList{"Q7300X", "SIM00001", "N/A", "1.4.2"};
        // Only three fields arrive, so the firmware falls back to N/A while the others are still
        // read.
        QTest::newRow("no firmware")
            << "Solvane,Q7100X 1.0,SN9" << QStringList{"Q7100X", "SN9", "1.0", "N/A"};
        QTest::newRow("maker only") << "Solvane" << QStringList{"N/A", "N/A", "N/A", "N/A"};
        QTest::newRow("empty") << "" << QStringList{"N/A", "N/A", "N/A", "N/A"};
        // Fields holding nothing but spaces count as missing, like empty ones.
        QTest::newRow("empty fields") << "Solvane, ,,  " << QStringList{"N/A", "N/A", "N/A", "N/A"};
    }

    void identity_fields() {
        QFETCH(QString, id);
        QFETCH(QStringList, lines);
        const DeviceDialog::Identity got = DeviceDialog::parse_identity(id);
        QCOMPARE((QStringList{got.model, got.serial, got.product_version, got.firmware}), lines);
    }

    void dialog_shows_missing_fields_as_not_available() {
        SpecAController c(nullptr, nullptr);
        DeviceDialog dialog(&c);
        // Two fields only: the model is known, while serial number and firmware have to fall back.
        NRX bare(Q7100XProperties(), QStringLiteral("Solvane,Q7100X"));
        dialog.device_changed(&bare);
        QCOMPARE(dialog.findChild<QLabel*>("device_model")->text(), QString("Model: Q7100X"));
        QCOMPARE(dialog.findChild<QLabel*>("device_serial")->text(), QString("Serial Number: N/A"));
        QCOMPARE(dialog.findChild<QLabel*>("device_firmware")->text(),
                 QString("Firmware Version: N/A"));
        dialog.device_changed(nullptr); // a disconnect clears nothing
        QCOMPARE(dialog.findChild<QLabel*>("device_model")->text(), QString("Model: Q7100X"));
    }
};

REGISTER_TEST(TestLocationText);

#include "test_gps.moc"

// The remote port's text handling: header patterns, numbers with units and quoted strings.

#include "support/test_registry.h"

#include "remote/scpi.h"

#include <QTest>

// The scpi functions are called directly with text, so these tests need neither a simulator nor a
// connection.
class TestScpi : public QObject {
    Q_OBJECT

private slots:
    void headers_match_short_and_long_forms() {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QFETCH(QList<int>, suffixes);
        scpi::Error error = scpi::Error::None;
        const std::optional<scpi::Command> command = scpi::parse_command(text, &error);
        // The text is parsed first because match() takes the header alone; the value after it
        // plays no part in the matching.
        QVERIFY(command);
        const std::optional<QList<int>> found = scpi::match(pattern, command->header);
        // An empty list is still a match, for a pattern without a number in it. Only a missing
        // list means no match, which is why the two are checked separately.
        QCOMPARE(bool(found), matches);
        if (found)
            QCOMPARE(*found, suffixes);
    }
    void headers_match_short_and_long_forms_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<QList<int>>("suffixes");
        // Capitals mark the short form, and a node in brackets may be left out. FREQ:CENT
        // therefore matches without SENSe in front.
        const QString centre = "[SENSe]:FREQuency:CENTer";
        QTest::newRow("short") << centre << "FREQ:CENT 1" << true << QList<int>{};
        QTest::newRow("long, lower case")
            << centre << ":sense:frequency:center?" << true << QList<int>{};
        // A node must be the short or the whole long form; FREQU lies between FREQ and FREQUENCY
        // and is refused.
        QTest::newRow("half a long form") << centre << "FREQU:CENT 1" << false << QList<int>{};
        QTest::newRow("extra node") << centre << "FREQ:CENT:X 1" << false << QList<int>{};
        // The # stands for a number that match() returns: MARK3 gives 3, and MARK without a number
        // gives 1.
        const QString marker = "CALCulate:MARKer#:MAXimum[:PEAK]";
        QTest::newRow("suffix") << marker << "CALC:MARK3:MAX" << true << QList<int>{3};
        QTest::newRow("no suffix is 1") << marker << "CALC:MARK:MAX:PEAK" << true << QList<int>{1};
        QTest::newRow("suffix 12")
            << marker << "CALCULATE:MARKER12:MAXIMUM" << true << QList<int>{12};
        // The bar separates two spellings of one node, so BWID matches where BAND would.
        QTest::newRow("alternative") << "[SENSe]:BANDwidth|BWIDth[:RESolution]"
                                     << "BWID 100kHz" << true << QList<int>{};
    }

    void numbers_take_units() {
        QFETCH(QString, text);
        // Unit and error travel as plain integers and are converted in the test, so the table
        // needs no column types of its own.
        QFETCH(int, unit);
        QFETCH(double, value);
        QFETCH(int, error);
        scpi::Error e = scpi::Error::None;
        const std::optional<double> n = scpi::number(text, scpi::Unit(unit), &e);
        QCOMPARE(static_cast<int>(e), error);
        // A number comes back only without an error, so a caller never gets a value along with an
        // error code.
        if (error == 0) {
            QVERIFY(n);
            QCOMPARE(*n, value);
        } else {
            QVERIFY(!n);
        }
    }
    void numbers_take_units_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("unit");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("error");
        const int f = int(scpi::Unit::Frequency);
        const int l = int(scpi::Unit::Level);
        QTest::newRow("Hz") << "2.45e9" << f << 2.45e9 << 0;
        QTest::newRow("MHz") << "2450 MHz" << f << 2.45e9 << 0;
        QTest::newRow("kHz lower case") << "100khz" << f << 1e5 << 0;
        QTest::newRow("GHz") << "2.4GHZ" << f << 2.4e9 << 0;
        QTest::newRow("dBm level") << "-20 dBm" << l << -20.0 << 0;
        QTest::newRow("level unit on a frequency") << "5 dBm" << f << 0.0 << -224;
        QTest::newRow("words") << "abc" << f << 0.0 << -104;
        // The text is a well-formed number but too large for a double, so it counts as out of
        // range and not as a bad number.
        QTest::newRow("infinite") << "1e999" << f << 0.0 << -222;
        QTest::newRow("two numbers") << "1 2" << f << 0.0 << -104;
    }

    void strings_and_lines() {
        scpi::Error e = scpi::Error::None;
        // Inside quotes a doubled quote stands for one. The fallback "?" turns a failed parse into
        // a plain mismatch.
        QCOMPARE(scpi::string("\"a \"\"b\"\"\"", &e).value_or("?"), QString("a \"b\""));
        QVERIFY(!scpi::string("plain", &e));
        // The semicolon inside the quotes does not split, and blanks around a part are removed, so
        // three commands come out.
        const std::optional<QStringList> parts =
            scpi::split_commands("FREQ:CENT 1;MMEM:STOR:REC \"a;b\" ; *OPC?", &e);
        QVERIFY(parts);
        QCOMPARE(*parts, QStringList({"FREQ:CENT 1", "MMEM:STOR:REC \"a;b\"", "*OPC?"}));
        QVERIFY(!scpi::split_commands("MMEM:STOR:REC \"open", &e));
        // The variable is shared by these calls. Here it must hold the code for the unclosed
        // string, and below a different one, which shows that each failure sets its own.
        QCOMPARE(int(e), -102);
        QVERIFY(!scpi::parse_command("FREQ:CENT\x01 1", &e));
        QCOMPARE(int(e), -101);
    }
};

REGISTER_TEST(TestScpi);

#include "test_scpi.moc"

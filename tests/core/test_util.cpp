/*
 * Exercises the helper functions for marker names, frequency text, resolution bandwidth choice,
 * spur detection and removal, and the reading and writing of settings text. Table-driven tests
 * pair a slot with one of the same name ending in _data, whose rows Qt Test feeds to it one at a
 * time. Spectra are flat lists with a few raised points, so each expected index or level can be
 * worked out by hand. Formatting and parsing are also checked against each other, since text
 * written by one has to be readable by the other.
 */
#include "core_tests.h"

#include "core/gui_config.h"
#include "core/speca_defaults.h"
#include "core/state.h"
#include "core/util.h"

#include <QtTest>

#include <cmath>

namespace {

QVariant whole(qlonglong n) {
    return QVariant::fromValue<qlonglong>(n);
}

// Gives a spectrum of n equal points, where no point stands out until a test raises one.
QVector<double> flat(int n, double level) {
    return QVector<double>(n, level);
}

// Starts from the factory record so that the fields auto_config_rbw may read are filled in, then
// replaces only those that these tests vary.
SpecAState state_with(double span, const QString& mode, qlonglong decimation = 1) {
    SpecAState s = SpecAState::from_map(SpecA_Defaults(nullptr));
    s.set("span", span);
    s.set("decimation", whole(decimation));
    s.set_device_setting("rfe_mode", mode);
    return s;
}

} // namespace

class TestUtil : public QObject {
    Q_OBJECT

private slots:
    // Two-digit numbers have to be read whole: taking just the last character would turn "Delta
    // 12" into 2 and "Delta 10" into 0. Text without a delta number, including empty text, gives
    // 0.
    void delta_marker_numbers() {
        QCOMPARE(decode_delta_marker("Delta 3"), 3);
        QCOMPARE(decode_delta_marker("Delta 9"), 9);
        QCOMPARE(decode_delta_marker("Delta 10"), 10);
        QCOMPARE(decode_delta_marker("Delta 12"), 12);
        QCOMPARE(decode_delta_marker("Normal"), 0);
        QCOMPARE(decode_delta_marker(""), 0);
    }

    void frequency_text_grouping_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Grouping starts at the decimal point and runs right in threes, so eight decimals become
        // 000 000 00 with a short last group. The unit keeps its single space.
        QTest::newRow("MHz") << "2450.00000000 MHz"
                             << "2450.000 000 00 MHz";
        QTest::newRow("small") << "0.0020000 MHz"
                               << "0.002 000 0 MHz";
        QTest::newRow("no point") << "2450 MHz"
                                  << "2450 MHz";
        // Exactly three decimals form one full group, and no extra space may follow it.
        QTest::newRow("exactly three") << "1.234 GHz"
                                       << "1.234 GHz";
        QTest::newRow("integer part untouched") << "123456.1234567"
                                                << "123456.123 456 7";
    }
    void frequency_text_grouping() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(format_frequency_text(text), expected);
    }

    // Steps of 1, 3, 10, 30 and so on up to 30000000 make 16 values with 300 at index 5, so the
    // size, one inner value and both ends together pin the ladder.
    void desired_rbws() {
        const QList<qlonglong> r = get_desired_rbws();
        QCOMPARE(r.size(), 16);
        QCOMPARE(r.first(), 1);
        QCOMPARE(r.at(5), 300);
        QCOMPARE(r.last(), 30000000);
    }

    void rbw_values_data() {
        QTest::addColumn<double>("span");
        QTest::addColumn<int>("decimation");
        QTest::addColumn<double>("fshift");
        QTest::addColumn<bool>("hdr");
        QTest::addColumn<QVector<double>>("expected");
        QTest::newRow("100 MHz span, full rate")
            << 100e6 << 1 << 0.0 << false
            << QVector<double>{200, 300, 1000, 3000, 10000, 30000, 100000, 300000, 781250};
        QTest::newRow("1 MHz span, hdr")
            << 1e6 << 1 << 0.0 << true
            << QVector<double>{6, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000};
        // Decimation and a frequency shift halve the points per block, as hdr does.
        QTest::newRow("1 MHz span, decimated")
            << 1e6 << 4 << 0.0 << false
            << QVector<double>{6, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000};
        QTest::newRow("1 MHz span, shifted")
            << 1e6 << 1 << 5e3 << false
            << QVector<double>{6, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000};
        // The reference for the three rows above: with full blocks the lowest value is 3, and
        // halving the points doubles it to 6. The other nine values stay the same.
        QTest::newRow("1 MHz span, full rate")
            << 1e6 << 1 << 0.0 << false
            << QVector<double>{3, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000};
        // A span this small leaves no usable value. The result is an empty list, which callers
        // must handle before asking for its first or last element.
        QTest::newRow("20 Hz span") << 20.0 << 1 << 0.0 << false << QVector<double>{};
    }
    void rbw_values() {
        QFETCH(double, span);
        QFETCH(int, decimation);
        QFETCH(double, fshift);
        QFETCH(bool, hdr);
        QFETCH(QVector<double>, expected);
        // Both settings of the third argument must give the same list, so each row is checked with
        // true and with false.
        QCOMPARE(calculate_rbw_values(100e6, span, true, decimation, fshift, hdr), expected);
        QCOMPARE(calculate_rbw_values(100e6, span, false, decimation, fshift, hdr), expected);
    }

    void auto_rbw() {
        DeviceProperties p = Q7100XProperties();
        // The defaults are built from the property set and then attached to it, in that order,
        // because auto_config_rbw scales the requested span by the factory span.
        p.SPECA_DEFAULTS = SpecA_Defaults(&p);
        const double factory_span = p.SPECA_DEFAULTS.value("span").toDouble();

        // Factory span: the largest selectable RBW (the mode name always halves the block size).
        const auto [full_rbw, full_list] = auto_config_rbw(state_with(factory_span, "SH"), p);
        QVERIFY(!full_list.isEmpty());
        QCOMPARE(full_rbw, full_list.last());
        // The hdr argument is true although the mode is "SH", which matches the halved block size
        // noted above.
        QCOMPARE(full_list, calculate_rbw_values(100e6, factory_span, true, 1, 0, true));

        // Half the span: halfway between the list's ends, not snapped to a list value.
        const auto [half_rbw, half_list] = auto_config_rbw(state_with(factory_span / 2, "SH"), p);
        // The value is interpolated between the list's ends by the ratio of the spans. With ends
        // of 200 and 781250, for instance, half the factory span would give 0.5 * 781050 + 200 =
        // 390725.
        QCOMPARE(half_rbw, 0.5 * (half_list.last() - half_list.first()) + half_list.first());

        // Never below 3 Hz (the narrow front-end mode allows 1 Hz for a small span).
        const auto [tiny_rbw, tiny_list] = auto_config_rbw(state_with(1000, "HDR"), p);
        QCOMPARE(tiny_list.first(), 1.0);
        QVERIFY(!tiny_list.isEmpty());
        // The floor wins over the list: 1.0 can still be selected by hand, but the automatic
        // choice does not go below 3.0.
        QCOMPARE(tiny_rbw, 3.0);

        // No selectable RBW: the fixed fallback.
        const auto [empty_rbw, empty_list] = auto_config_rbw(state_with(20, "SH"), p);
        // The list is replaced as well as the value, so the caller still has choices to offer, and
        // the fallback of 30000 is one of them.
        QCOMPARE(empty_rbw, 30000.0);
        QCOMPARE(empty_list, QVector<double>({10000, 30000, 100000, 300000, 488821}));

        // A property set without its defaults attached scales by its own factory span.
        const DeviceProperties bare = Q7100XProperties();
        QCOMPARE(auto_config_rbw(state_with(factory_span, "SH"), bare).first, full_rbw);
    }

    void spur_search() {
        // One spectrum covers all the edge cases, and the later steps go on changing it, so the
        // order of the checks below matters.
        QVector<double> d = flat(40, -100);
        d[0] = 0; // ends are never peaks
        d[39] = 0;
        d[10] = -30; // peak
        d[12] = -20; // higher peak within the window of 10 for order 2
        d[25] = -40;
        d[30] = -49.0; // below the threshold
        d[33] = -50.0; // at the threshold: not strictly above
        // plateau: equal neighbours are not peaks
        d[20] = -10;
        d[21] = -10;

        // Index 30 is found because -49.0 lies above the limit of -50, while 33 sits exactly on it
        // and is left out. Points 20 and 21 tie at -10, so neither is strictly higher than its
        // neighbour.
        auto [count, peaks] = find_spurs(d, 1.0, -50, 1.0); // order 1
        QCOMPARE(peaks, QVector<int>({10, 12, 25, 30}));
        QCOMPARE(count, 4);

        // With order 2 a point must beat two neighbours on each side. Index 10 at -30 now sees
        // index 12 at -20 and drops out; 12 itself stays.
        std::tie(count, peaks) = find_spurs(d, 1.0, -50, 2.5); // order 2: 10 is hidden by 12
        QCOMPARE(peaks, QVector<int>({12, 25, 30}));

        // The width divided by the bin size is 0.25, which would leave no neighbours to compare
        // with. Order 1 is used instead, giving the same four peaks as the first call.
        std::tie(count, peaks) = find_spurs(d, 2.0, -50, 0.5); // order clamped up to 1
        QCOMPARE(count, 4);

        // Both points are above the limit, but they are also the two ends, so no inner point is
        // left to test.
        std::tie(count, peaks) = find_spurs(QVector<double>{-10, 0}, 1.0, -50, 1.0);
        QCOMPARE(count, 0);

        // A window the width of the spectrum: only the single highest inner point stands out.
        std::tie(count, peaks) = find_spurs(d, 1.0, -50, 1e9);
        QCOMPARE(peaks, QVector<int>());
        d[20] = 5;
        std::tie(count, peaks) = find_spurs(d, 1.0, -50, 1e9);
        QCOMPARE(peaks, QVector<int>({20}));

        // A point next to a missing value cannot be shown to stand out.
        d[26] = std::nan("");
        std::tie(count, peaks) = find_spurs(d, 1.0, -50, 1.0);
        QCOMPARE(peaks, QVector<int>({10, 12, 20, 30}));
    }

    // Bin i of the nominal capture is compared with bin i - k of the shifted one, and the lower
    // level is kept. A real signal has a partner there and survives; a spur does not and is pulled
    // down.
    void spur_mitigation_replaces_moving_spurs_and_keeps_signals() {
        // Bin width 1 kHz, shift 10 kHz (k = 10), spur window 2 kHz (w = 2).
        QVector<double> nominal = flat(100, -100);
        QVector<double> shifted = flat(100, -100);
        nominal[50] = -10; // a real signal: the shifted capture sees it 10 bins lower
        shifted[40] = -11;
        nominal[30] = -20; // a spur that moved away in the shifted capture
        shifted[30] = -20;
        // This bin is below the limit of -50 and would not be treated on its own account. It
        // changes only because it lies within two bins of the spur at 30.
        nominal[31] = -90;

        const QVector<double> out = spur_mitigate(nominal, shifted, 1000.0, 10000.0, 2000.0, -50);
        // Partner bin 40 holds -11, the lower of -10 and -11. For bin 30 the partner is bin 20 at
        // -100, so the spur vanishes even though the shifted capture also has -20 at bin 30.
        QCOMPARE(out[50], -11.0);
        QCOMPARE(out[30], -100.0);
        QCOMPARE(out[31], -100.0);
        QCOMPARE(out[33], -100.0);
        QCOMPARE(out[60], -100.0);
        QCOMPARE(out.size(), nominal.size());
    }

    void spur_mitigation_leaves_spectrum_alone_data() {
        QTest::addColumn<QVector<double>>("nominal");
        QTest::addColumn<QVector<double>>("shifted");
        QTest::addColumn<double>("shift");
        QVector<double> quiet = flat(100, -100);
        // The shifted capture lies at -120, below every nominal level, so a single bin replaced by
        // mistake would show up in the comparison.
        QTest::newRow("nothing above threshold") << quiet << flat(100, -120) << 10000.0;
        QVector<double> near_start = flat(100, -100);
        near_start[5] = -10;
        // Bin 5 would need partner 5 - 10 = -5, which does not exist, so the peak has to stay as
        // it is.
        QTest::newRow("partner below start") << near_start << flat(100, -120) << 10000.0;
        QVector<double> near_end = flat(100, -100);
        near_end[95] = -10;
        // With a negative shift k is -10, and bin 95 would need partner 105, past the last index
        // of 99.
        QTest::newRow("partner past end") << near_end << flat(100, -120) << -10000.0;
        // Even without a shift, bin 95 has no counterpart in a capture of only 90 points.
        QTest::newRow("shifted capture too short") << near_end << flat(90, -120) << 0.0;
    }
    void spur_mitigation_leaves_spectrum_alone() {
        QFETCH(QVector<double>, nominal);
        QFETCH(QVector<double>, shifted);
        QFETCH(double, shift);
        QCOMPARE(spur_mitigate(nominal, shifted, 1000.0, shift, 2000.0, -50), nominal);
    }

    // With k = 0 each bin is its own partner, so the result is simply the lower of the two
    // captures: -15 from -10 and -15.
    void spur_mitigation_with_no_shift_keeps_the_lower_spike() {
        QVector<double> nominal = flat(20, -100);
        QVector<double> shifted = flat(20, -100);
        nominal[10] = -10;
        shifted[10] = -15;
        const QVector<double> out = spur_mitigate(nominal, shifted, 1000.0, 0.0, 1000.0, -50);
        QCOMPARE(out[10], -15.0);
    }

    // Each row gives a text, a template whose type selects the reading, the expected value and the
    // success flag. Junk for a number or a pair gives an invalid value but still counts as
    // success; among these rows only the broken list reports failure.
    void config_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("templ");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<bool>("ok");
        const QVariant pair = values::group({whole(1), whole(2)});
        const QVariant list = QVariant(QVariantList{1.0});
        // The words for true and false are recognised before the template is looked at and in any
        // letter case, so even a text template yields a bool.
        QTest::newRow("True with text template")
            << "True" << QVariant("x") << QVariant(true) << true;
        QTest::newRow("FALSE with float template")
            << "FALSE" << QVariant(1.0) << QVariant(false) << true;
        QTest::newRow("whole") << "-42" << QVariant(whole(0)) << whole(-42) << true;
        // A whole-number template does not force a whole result: text that reads only as a
        // fraction comes back as a double.
        QTest::newRow("whole template, float text")
            << "2.5" << QVariant(whole(0)) << QVariant(2.5) << true;
        QTest::newRow("bool template counts as whole") << "5" << QVariant(true) << whole(5) << true;
        QTest::newRow("whole template, junk") << "abc" << QVariant(whole(0)) << QVariant() << true;
        QTest::newRow("float") << "1e-05" << QVariant(0.0) << QVariant(1e-05) << true;
        QTest::newRow("float from whole text") << "0" << QVariant(1.0) << QVariant(0.0) << true;
        QTest::newRow("float, junk") << "abc" << QVariant(1.0) << QVariant() << true;
        QTest::newRow("float, None") << "None" << QVariant(1.0) << QVariant() << true;
        // Text is returned untouched, with its outer spaces. The next row shows that "None" also
        // stays plain text here, while number, list and pair templates turn it into an invalid
        // value.
        QTest::newRow("text") << " a b " << QVariant("x") << QVariant(" a b ") << true;
        QTest::newRow("text, None") << "None" << QVariant("x") << QVariant("None") << true;
        // Inside a list, numbers keep the type they are written in, so (1, 2) stays whole. With a
        // pair as the template itself, the same notation is read as doubles.
        QTest::newRow("list") << "[1.0, 'a', (1, 2)]" << list
                              << QVariant(QVariantList{1.0, QString("a"), pair}) << true;
        QTest::newRow("list, None") << "None" << list << QVariant() << true;
        QTest::newRow("list, broken") << "[1.0, 'a'" << list << QVariant() << false;
        QTest::newRow("pair of whole numbers reads as floats")
            << "(2400000000, 2500000000)" << pair << values::group({2400000000.0, 2500000000.0})
            << true;
        QTest::newRow("colour") << "(221, 213, 51)" << pair << values::group({221.0, 213.0, 51.0})
                                << true;
        QTest::newRow("pair, junk") << "(a, b)" << pair << QVariant() << true;
        QTest::newRow("pair, None") << "None" << pair << QVariant() << true;
        // Without a template a number is tried first and read as a double; whatever is not a
        // number stays text.
        QTest::newRow("absent template, number") << "3" << QVariant() << QVariant(3.0) << true;
        QTest::newRow("absent template, None") << "None" << QVariant() << QVariant("None") << true;
    }
    void config_text() {
        QFETCH(QString, text);
        QFETCH(QVariant, templ);
        QFETCH(QVariant, expected);
        QFETCH(bool, ok);
        // Starts as the opposite of the expected flag, so the test fails if the function does not
        // write to it.
        bool parsed = !ok;
        const QVariant v = decode_config_type(text, templ, &parsed);
        QCOMPARE(parsed, ok);
        // QVariant would accept 5 and 5.0 as equal, so the type is compared separately.
        QCOMPARE(v.typeId(), expected.typeId());
        QCOMPARE(v, expected);
    }

    void number_readers() {
        qlonglong w = 0;
        double f = 0;
        // Outer spaces and single underscores between digits are accepted, while a doubled
        // underscore or a hex prefix is not.
        QVERIFY(parse_whole(" 1_000 ", &w) && w == 1000);
        QVERIFY(!parse_whole("1__0", &w));
        QVERIFY(!parse_whole("0x10", &w));
        // Twenty nines exceed the 64-bit maximum of 9223372036854775807; the text is refused, not
        // clamped or wrapped.
        QVERIFY(!parse_whole("99999999999999999999", &w));
        QVERIFY(parse_float("-inf", &f) && std::isinf(f) && f < 0);
        QVERIFY(parse_float("NaN", &f) && std::isnan(f));
        QVERIFY(parse_float(".5", &f) && f == 0.5);
        QVERIFY(parse_float("5.", &f) && f == 5.0);
        // Unlike whole numbers, floats outside the range are accepted: too large becomes infinity
        // and too small becomes 0.0.
        QVERIFY(parse_float("1e999", &f) && std::isinf(f));
        QVERIFY(parse_float("1e-999", &f) && f == 0.0);
        QVERIFY(!parse_float("1,5", &f));
        QVERIFY(!parse_float("", &f));
        QVERIFY(!parse_float("0x1p3", &f));
    }

    // The notation is that of Python literals. Doubles keep a ".0" so that they do not read back
    // as whole numbers, and the switch to exponents lies between 0.0001 and 1e-05 at the low end
    // and between 1e15 and 1e16 at the high end.
    void literal_text_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole float") << QVariant(2450000000.0) << "2450000000.0";
        QTest::newRow("negative") << QVariant(-10.0) << "-10.0";
        QTest::newRow("fraction") << QVariant(99.99999) << "99.99999";
        QTest::newRow("tenth") << QVariant(0.1) << "0.1";
        QTest::newRow("small fixed") << QVariant(0.0001) << "0.0001";
        QTest::newRow("small exponent") << QVariant(1e-05) << "1e-05";
        QTest::newRow("small exponent digits") << QVariant(1.5e-05) << "1.5e-05";
        QTest::newRow("big fixed") << QVariant(1e15) << "1000000000000000.0";
        QTest::newRow("big exponent") << QVariant(1e16) << "1e+16";
        QTest::newRow("huge") << QVariant(1.2345678901234568e+17) << "1.2345678901234568e+17";
        QTest::newRow("zero") << QVariant(0.0) << "0.0";
        QTest::newRow("rbw") << QVariant(488.281) << "488.281";
        QTest::newRow("whole") << whole(-7) << "-7";
        QTest::newRow("true") << QVariant(true) << "True";
        QTest::newRow("none") << QVariant() << "None";
        // The trailing comma marks a group of one; without it the brackets would be mere grouping
        // around a number.
        QTest::newRow("one-element group") << values::group({whole(1)}) << "(1,)";
        // Text containing a single quote is put in double quotes, so no escape is needed.
        QTest::newRow("texts in a list")
            << QVariant(QVariantList{QString("a"), QString("it's"), QVariant()})
            << "['a', \"it's\", None]";
        QTest::newRow("range") << QVariant(QVariantList{whole(0), whole(0)}) << "[0, 0]";
    }
    void literal_text() {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(format_literal(value), text);
        bool ok = false;
        const QVariant back = parse_literal(text, &ok);
        // An absent value parses to an invalid QVariant as well, so only ok tells "None" apart
        // from a failed parse.
        QVERIFY(ok);
        QCOMPARE(back, value);
    }

    void gradient_text_and_store_round_trip() {
        QVERIFY(format_literal(PERSISTENCE_GRADIENT())
                    .startsWith("[(0.0, (0, 0, 0, 255)), (0.15, (0, 0, 255, 255)), "));
        // A plain text setting is written without quotes, unlike text inside a list. An absent
        // value becomes the word None.
        QCOMPARE(format_config_value(QString("Clear/Write")), QString("Clear/Write"));
        QCOMPARE(format_config_value(QVariant()), QString("None"));
        // The loop binds to a data member of the temporary store, which keeps the whole store
        // alive until the loop ends. A getter returning a reference need not do that.
        for (const auto& [key, value] : PlotState().state) {
            bool ok = false;
            QCOMPARE(parse_literal(format_literal(value), &ok), value);
            QVERIFY2(ok, qPrintable(key));
        }
    }

    void malformed_literals_are_refused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("unclosed") << "[1, 2";
        QTest::newRow("missing comma") << "(1 2)";
        QTest::newRow("double comma") << "[1,, 2]";
        QTest::newRow("bare word") << "[foo]";
        // A complete value is not enough: the whole text has to be used up.
        QTest::newRow("trailing junk") << "[1] x";
        QTest::newRow("unterminated text") << "['a]";
        QTest::newRow("empty") << "";
        // The 200 opening and closing brackets match, so it is the nesting depth that gets this
        // refused. The limit keeps hostile or damaged text from nesting without bound.
        QTest::newRow("too deep") << QString(200, '[') + QString(200, ']');
    }
    void malformed_literals_are_refused() {
        QFETCH(QString, text);
        // Starts as true, so a refusal has to clear the flag actively and not just return an
        // invalid value.
        bool ok = true;
        QVERIFY(!parse_literal(text, &ok).isValid());
        QVERIFY(!ok);
    }
};

int run_util_tests(int argc, char** argv) {
    TestUtil t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_util.moc"

// The marker table and the marker read-out label: rounding, units, delta differences, missing
// readings, row selection and showing.

#include "markers_tests.h"

#include "core/gui_config.h"
#include "displays/marker_label.h"
#include "displays/marker_readout.h"
#include "displays/table_widgets.h"

#include <QtTest>

namespace {

// A marker store with marker m set to the given options (enabled).
IndexedOptions store_with(const QList<QPair<int, OptionMap>>& markers) {
    // The store starts from the defaults that MarkerState sets up, so a case names only what it
    // changes and the other markers keep their initial options.
    IndexedOptions store = MarkerState().state;
    for (const auto& [m, options] : markers) {
        OptionMap& own = store[m];
        own.insert(QStringLiteral("enabled"), true);
        // These go in after "enabled", so a case that lists "enabled" itself overrides the true
        // set above.
        for (const auto& [key, value] : options)
            own.insert(key, value);
    }
    return store;
}

// The frequency is in hertz whatever the unit, which only picks the scale for display. The power
// is a QVariant so that an invalid one can stand for a missing reading, shown as "---".
OptionMap normal(double freq, QVariant power, const QString& unit = QStringLiteral("MHz")) {
    return {{QStringLiteral("type"), QStringLiteral("Normal")},
            {QStringLiteral("freq"), values::real(freq)},
            {QStringLiteral("power"), power},
            {QStringLiteral("unit"), unit}};
}

// The reference is the marker number as written in the type text, counted from 1, while store keys
// count from 0: delta(1, ...) refers to key 0. Frequency and power are the marker's own absolute
// values; the subtraction is left to the code under test.
OptionMap delta(int reference, double freq, QVariant power) {
    OptionMap o = normal(freq, power);
    o.insert(QStringLiteral("type"), QStringLiteral("Delta %1").arg(reference));
    return o;
}

// Row 0 holds the headers, so marker m sits in row m + 1. Each cell of the row must have an item,
// even an empty one, because the text is read without a null check.
QStringList row_texts(MarkerTable* table, int row) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c)
        out << table->item(row, c)->text();
    return out;
}

} // namespace

// The three data-driven tests call the formatting functions directly on values or hand-built
// stores. The remaining ones drive a SpecAController and look at what the widgets then show.
class TableTests : public QObject {
    Q_OBJECT

private slots:
    void rounding_data();
    void rounding();
    void frequency_and_power_texts_data();
    void frequency_and_power_texts();
    void label_readouts_data();
    void label_readouts();
    void rows_follow_the_markers();
    void clicks_select_rows();
    void other_measurement_modes_freeze_the_table();
    void show_table_shows_and_hides();
};

// exact_decimal and fixed take a double and go by its exact binary value, while round_half_even
// takes decimal text. The same digits can therefore round differently in the two groups of rows.
void TableTests::rounding_data() {
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("expected");
    using namespace marker_readout;
    QTest::newRow("exact 0.1") << exact_decimal(0.1)
                               << "0.1000000000000000055511151231257827021181583404541015625";
    QTest::newRow("exact whole") << exact_decimal(2450e6) << "2450000000";
    QTest::newRow("exact negative") << exact_decimal(-0.125) << "-0.125";
    // 0.125 and 0.375 are exact in binary, so both are real ties at two places and go to the even
    // digit: 0.12 and 0.38.
    QTest::newRow("binary tie to even down") << fixed(0.125, 2) << "0.12";
    QTest::newRow("binary tie to even up") << fixed(0.375, 2) << "0.38";
    // The nearest double to 2.675 lies slightly under it, so this is no tie and rounds down. As
    // text, the same digits are a tie and give 2.68 below.
    QTest::newRow("2.675 is below the half") << fixed(2.675, 2) << "2.67";
    QTest::newRow("-3.005 is below the half") << fixed(-3.005, 2) << "-3.00";
    QTest::newRow("whole") << fixed(-60, 2) << "-60.00";
    QTest::newRow("text tie, odd digit") << round_half_even("2.675", 2) << "2.68";
    QTest::newRow("text tie, even digit") << round_half_even("2.665", 2) << "2.66";
    // The tie falls after an odd 9, so it rounds up, and the carry must run through all the nines
    // and add a digit in front.
    QTest::newRow("carry") << round_half_even("999.9995", 3) << "1000.000";
    QTest::newRow("no places, tie to even") << round_half_even("2.5", 0) << "2";
    QTest::newRow("padding") << round_half_even("1.5", 4) << "1.5000";
    // Text that isn't a number comes back unchanged.
    QTest::newRow("not a number") << round_half_even("abc", 2) << "abc";
}

void TableTests::rounding() {
    QFETCH(QString, got);
    QFETCH(QString, expected);
    QCOMPARE(got, expected);
}

void TableTests::frequency_and_power_texts_data() {
    QTest::addColumn<IndexedOptions>("store");
    QTest::addColumn<int>("marker");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("power");
    QTest::newRow("1 GHz in MHz") << store_with({{0, normal(1e9, -60.0)}}) << 0 << "1000.000000 MHz"
                                  << "-60.00 dBm";
    QTest::newRow("1 GHz in kHz") << store_with({{0, normal(1e9, -60.0, "kHz")}}) << 0
                                  << "1000000.000000 kHz"
                                  << "-60.00 dBm";
    QTest::newRow("1 GHz in GHz") << store_with({{0, normal(1e9, -60.0, "GHz")}}) << 0
                                  << "1.000000 GHz"
                                  << "-60.00 dBm";
    QTest::newRow("1 GHz in Hz") << store_with({{0, normal(1e9, -60.0, "Hz")}}) << 0
                                 << "1000000000.000000 Hz"
                                 << "-60.00 dBm";
    // Six places of a megahertz are whole hertz, so half a hertz is a tie, and the even 0 stays.
    // 2450.0000005 has no exact double, so scaling to MHz in floating point could lose the tie.
    QTest::newRow("half a hertz ties to even")
        << store_with({{0, normal(2450000000.5, 0.0)}}) << 0 << "2450.000000 MHz"
        << "0.00 dBm";
    // Here the last kept digit is an odd 1, so the tie goes up to 2. The power is no tie: the
    // double nearest to 0.005 lies just above it and gives 0.01.
    QTest::newRow("one and a half hertz ties to even")
        << store_with({{0, normal(2450000001.5, 0.005)}}) << 0 << "2450.000002 MHz"
        << "0.01 dBm";
    QTest::newRow("no reading") << store_with({{0, normal(2.45e9, QVariant())}}) << 0
                                << "2450.000000 MHz"
                                << "---";
    QTest::newRow("delta 1 MHz above, 3 dB below")
        << store_with({{0, normal(2450e6, -60.0)}, {1, delta(1, 2451e6, -63.0)}}) << 1
        << "1.000000 MHz"
        << "-3.00 dB";
    // "Delta 12" must be read as a two-digit number and lead to key 11. The signs follow marker
    // minus reference: 2449.5 - 2450 = -0.5 MHz and -50 - (-60) = 10 dB.
    QTest::newRow("delta to marker 12")
        << store_with({{11, normal(2450e6, -60.0)}, {1, delta(12, 2449.5e6, -50.0)}}) << 1
        << "-0.500000 MHz"
        << "10.00 dB";
    // Frequency and power fail separately: a reference without a reading blanks only the power
    // difference.
    QTest::newRow("delta whose reference has no reading")
        << store_with({{0, normal(2450e6, QVariant())}, {1, delta(1, 2451e6, -63.0)}}) << 1
        << "1.000000 MHz"
        << "---";
    // normal() needs a frequency, so it is replaced by an invalid value afterwards.
    IndexedOptions no_freq = store_with({{0, normal(2450e6, -60.0)}, {1, delta(1, 2451e6, -63.0)}});
    no_freq[0].insert(QStringLiteral("freq"), QVariant());
    QTest::newRow("delta whose reference has no frequency") << no_freq << 1 << "---"
                                                            << "-3.00 dB";
}

void TableTests::frequency_and_power_texts() {
    QFETCH(IndexedOptions, store);
    QFETCH(int, marker);
    QFETCH(QString, frequency);
    QFETCH(QString, power);
    QCOMPARE(MarkerTable::frequency_text(store, marker), frequency);
    QCOMPARE(MarkerTable::power_text(store, marker), power);
}

// The label groups its decimals in threes and resolves 0.01 Hz in both units used here: eight
// places in MHz, five in kHz.
void TableTests::label_readouts_data() {
    QTest::addColumn<IndexedOptions>("store");
    QTest::addColumn<int>("marker");
    QTest::addColumn<QString>("text");
    QTest::newRow("normal") << store_with({{0, normal(2450e6, -60.0)}}) << 0
                            << "Marker 1: 2450.000 000 00 MHz    -60.00 dBm";
    QTest::newRow("delta 2 kHz above")
        << store_with({{0, normal(2450e6, -60.0)}, {1, delta(1, 2450.002e6, -63.5)}}) << 1
        << "Marker 2: 0.002 000 00 MHz    -3.50 dB";
    QTest::newRow("no reading") << store_with({{0, normal(2450e6, QVariant(), "kHz")}}) << 0
                                << "Marker 1: 2450000.000 00 kHz    ---";
    // Without a frequency the place keeps its unit.
    IndexedOptions no_freq = store_with({{0, normal(2450e6, -60.0, "kHz")}});
    no_freq[0].insert(QStringLiteral("freq"), QVariant());
    QTest::newRow("no frequency") << no_freq << 0 << "Marker 1: --- kHz    -60.00 dBm";
}

void TableTests::label_readouts() {
    QFETCH(IndexedOptions, store);
    QFETCH(int, marker);
    QFETCH(QString, text);
    QCOMPARE(MarkerLabel::readout(store, marker), text);
}

void TableTests::rows_follow_the_markers() {
    SpecAController c(nullptr, nullptr);
    // Marker 1 is never given a frequency before its row is first checked; the 2450 MHz expected
    // there equals this center.
    c.apply_settings({{QStringLiteral("center"), values::real(2.45e9)}});
    MarkerTable table(&c);
    MarkerLabel label(&c);
    QCOMPARE(row_texts(&table, 0), MarkerTable::TABLE_HEADERS());

    c.apply_marker_options(0, {"type", "enabled"}, {QStringLiteral("Normal"), true});
    c.apply_marker_options(0, {"power"}, {values::real(-60.0)});
    c.apply_marker_options(4, {"type", "enabled"}, {QStringLiteral("Normal"), true});
    // Traces count from 0 in the options and from 1 in the table, so trace 2 is expected as "3".
    c.apply_marker_options(4, {"trace", "power"}, {values::whole(2), values::real(-70.0)});
    c.apply_marker_options(1, {"type", "enabled"}, {QStringLiteral("Delta 1"), true});
    c.apply_marker_options(1, {"freq", "power"}, {values::real(2451e6), values::real(-63.0)});
    QCOMPARE(row_texts(&table, 1),
             (QStringList{"1", "Normal", "1", "2450.000000 MHz", "-60.00 dBm", ""}));
    QCOMPARE(row_texts(&table, 2),
             (QStringList{"2", "Delta 1", "1", "1.000000 MHz", "-3.00 dB", ""}));
    QCOMPARE(row_texts(&table, 5),
             (QStringList{"5", "Normal", "3", "2450.000000 MHz", "-70.00 dBm", ""}));
    QCOMPARE(table.item(5, 3)->foreground().color(), QColor(0, 255, 0));
    // The label still reads marker 1, although markers 5 and 2 were changed after it.
    QCOMPARE(label.text(), QStringLiteral("Marker 1: 2450.000 000 00 MHz    -60.00 dBm"));

    // The reference moves: its delta row follows.
    c.apply_marker_options(0, {"freq"}, {values::real(2449e6)});
    // Marker 2 stays at 2451 MHz, so the difference grows to 2451 - 2449 = 2 MHz without any
    // change to marker 2 itself.
    QCOMPARE(table.item(2, 3)->text(), QStringLiteral("2.000000 MHz"));

    // Disabling empties the row; the others keep theirs.
    c.apply_marker_options(0, {"enabled"}, {false});
    QCOMPARE(row_texts(&table, 1), (QStringList{"", "", "", "", "", ""}));
    QCOMPARE(table.item(5, 0)->text(), QStringLiteral("5"));
    QCOMPARE(label.text(), QString());
}

void TableTests::clicks_select_rows() {
    SpecAController c(nullptr, nullptr);
    c.apply_settings({{QStringLiteral("center"), values::real(2.45e9)}});
    MarkerTable table(&c);
    // The signal is emitted directly, so the table need not be shown or hit at a pixel position.
    // Row 0 is the header and must leave the selection at marker 0.
    emit table.cellClicked(0, 2);
    // Key -1 holds the options shared by all markers, such as which one is selected.
    QCOMPARE(c.marker_options().value(-1).value(QStringLiteral("selected_marker")).toInt(), 0);
    emit table.cellClicked(5, 1);
    QCOMPARE(c.marker_options().value(-1).value(QStringLiteral("selected_marker")).toInt(), 4);
    // Nothing in this test enables marker 5 itself; selecting it by a click has to do so.
    QVERIFY(c.marker_options().value(4).value(QStringLiteral("enabled")).toBool());
    QVERIFY(table.item(5, 0)->font().bold());
    QVERIFY(!table.item(1, 0)->font().bold());
    QCOMPARE(table.item(5, 0)->text(), QStringLiteral("5"));
}

void TableTests::other_measurement_modes_freeze_the_table() {
    SpecAController c(nullptr, nullptr);
    c.apply_settings({{QStringLiteral("center"), values::real(2.45e9)}});
    MarkerTable table(&c);
    c.apply_marker_options(0, {"type", "enabled"}, {QStringLiteral("Normal"), true});
    c.apply_app_options({{QStringLiteral("measurement_mode"), QStringLiteral("Channel Power")}});
    QCOMPARE(table.item(1, 4)->text(), QStringLiteral("-60.00 dBm"));
    // The controller takes the new power, but the table must go on showing the old one in this
    // mode.
    c.apply_marker_options(0, {"power"}, {values::real(-61.0)});
    QCOMPARE(table.item(1, 4)->text(), QStringLiteral("-60.00 dBm"));
    c.apply_app_options({{QStringLiteral("measurement_mode"), QStringLiteral("Analyzer")}});
    // A fresh power is applied after the switch back, so the check covers updates working again,
    // not whether the mode change alone redraws the row.
    c.apply_marker_options(0, {"power"}, {values::real(-62.0)});
    QCOMPARE(table.item(1, 4)->text(), QStringLiteral("-62.00 dBm"));
}

void TableTests::show_table_shows_and_hides() {
    SpecAController c(nullptr, nullptr);
    // The window is declared after the controller and owns the display as its child, so the
    // display is destroyed while the controller still exists.
    QWidget window;
    auto* display = new DisplayTable(&c, &window);
    // A child counts as visible only when its window is shown too. Showing the window would also
    // show a child that was not hidden explicitly, so the next check proves that the display
    // starts hidden.
    window.show();
    QVERIFY(!display->isVisible());
    c.apply_marker_options(-1, {"show_table"}, {true});
    QVERIFY(display->isVisible());
    QVERIFY(display->table()->isVisible());
    c.apply_marker_options(-1, {"show_table"}, {false});
    QVERIFY(!display->isVisible());
}

// The result is the number of failed tests, so 0 means that all passed.
int run_table_tests(int argc, char** argv) {
    TableTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_table.moc"

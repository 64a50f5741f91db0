/*
 * Sends synthetic mouse events to the spectrum plot and checks what they do to markers,
 * annotations and the mouse label. Each test gets a fresh bench from init(), already live with a
 * flat trace at -80 dBm, and changes or reads state through the controller's options. Targets are
 * chosen in plot coordinates, turned into pixels for the event and back by the plot, so positions
 * are compared to within one pixel. Answers to the annotation question are put in the fake dialogs
 * before the clicks that raise it, and the tests wait for that question before checking its
 * outcome.
 */
#include "readouts_tests.h"

#include "displays/annotation.h"
#include "displays/marker.h"
#include "displays/plot_tools.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The tolerance is per axis because x is in Hz and y in dBm. If the plot were 1600 pixels wide,
// its 1e8 Hz span would make one pixel 62.5 kHz, so an exact comparison would fail on rounding
// alone.
bool near(const QPointF& a, const QPointF& b, const QPointF& tolerance) {
    return std::abs(a.x() - b.x()) <= tolerance.x() && std::abs(a.y() - b.y()) <= tolerance.y();
}

// Used in failure messages: 2.43e9 and -70 give "(2430000000 Hz, -70.00 dBm)".
QString where(const QPointF& p) {
    return QStringLiteral("(%1 Hz, %2 dBm)").arg(p.x(), 0, 'f', 0).arg(p.y(), 0, 'f', 2);
}

} // namespace

class PlotClickTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void click_on_a_marker_selects_it();
    void click_places_the_selected_fixed_marker();
    void annotation_appears_where_it_was_drawn();
    void cancelled_annotation_keeps_its_line();
    void right_click_and_switching_off_remove_annotations();
    void paused_label_follows_the_mouse();

private:
    void enable(int m, const QString& type, double freq, double power = -60);
    void select(int m);
    std::unique_ptr<ReadoutBench> bench;
};

// The axes are set before the capture. Its default 1001 bins over 1e8 Hz are 100 kHz apart, so a
// marker at 2.42 GHz falls exactly on bin 200.
void PlotClickTests::init() {
    bench = std::make_unique<ReadoutBench>();
    bench->go_live();
    bench->capture_flat(-80);
}

// QtTest also calls this after a failed check has left a test early, so no bench is carried into
// the next test.
void PlotClickTests::cleanup() {
    bench.reset();
}

// The position goes in a second call, after the marker is typed and switched on, so it is the last
// value written.
void PlotClickTests::enable(int m, const QString& type, double freq, double power) {
    bench->controller->apply_marker_options(m, {"type", "enabled"}, {type, true});
    bench->controller->apply_marker_options(m, {"freq", "power"},
                                            {values::real(freq), values::real(power)});
}

// The selection is kept under index -1 rather than under a marker's own index, and the tests read
// it back from there.
void PlotClickTests::select(int m) {
    bench->controller->apply_marker_options(-1, {"selected_marker"}, {values::whole(m)});
}

void PlotClickTests::click_on_a_marker_selects_it() {
    enable(0, "Normal", 2.42e9);
    select(0);
    enable(1, "Fixed", 2.47e9, -50);
    select(1);
    bench->capture_flat(-80);

    // The point aimed at is 10 dB above the flat trace at marker 0's frequency, and must still
    // count as being on that marker.
    const QPointF on_marker = bench->pixel(2.42e9, -70);
    bench->move_to(on_marker);
    // Runs the event loop between tries, so a hover reported after the move returns is still seen.
    // The click is sent only once the hover is set.
    QTRY_VERIFY(bench->marker_option(0, "hovering").toBool());
    // Marker 1 is fixed and selected, so a click on empty plot would place it here. On another
    // marker the click must select instead.
    bench->click(on_marker);
    QCOMPARE(bench->marker_option(-1, "selected_marker").toInt(), 0);
    // The fixed marker stays where it was, and the clicked one is drawn selected.
    Marker* fixed = bench->plot->markers().at(1);
    QVERIFY(near(fixed->symbol()->position->coords(), {2.47e9, -50}, bench->one_pixel()));
    QCOMPARE(bench->marker_option(1, "freq").toDouble(), 2.47e9);
    Marker* clicked = bench->plot->markers().at(0);
    // The selected marker's symbol is filled with its own colour; the one not selected has a
    // transparent fill.
    QCOMPARE(clicked->symbol()->style().brush().color(), clicked->draw_color());
    QVERIFY(fixed->symbol()->style().brush() == QBrush(Qt::transparent));

    // Any button selects: a right click cannot grab the marker, yet picks it.
    select(1);
    // Marker 1 was selected again just before, so a selection of 0 below can only come from this
    // right click.
    bench->click(on_marker, Qt::RightButton);
    QCOMPARE(bench->marker_option(-1, "selected_marker").toInt(), 0);
    QCOMPARE(bench->marker_option(1, "freq").toDouble(), 2.47e9);
}

void PlotClickTests::click_places_the_selected_fixed_marker() {
    enable(0, "Normal", 2.42e9);
    enable(1, "Fixed", 2.47e9, -50);
    select(1);
    const QPointF target = bench->pixel(2.43e9, -70);
    bench->move_to(target);
    bench->click(target);

    Marker* fixed = bench->plot->markers().at(1);
    const QPointF placed = fixed->symbol()->position->coords();
    QVERIFY2(near(placed, {2.43e9, -70}, bench->one_pixel()), qPrintable(where(placed)));
    // QCOMPARE allows doubles only a tiny relative difference, so the options must hold the
    // symbol's own position and not just one within the same pixel.
    QCOMPARE(bench->marker_option(1, "freq").toDouble(), placed.x());
    QCOMPARE(bench->marker_option(1, "power").toDouble(), placed.y());
    QCOMPARE(bench->marker_option(-1, "selected_marker").toInt(), 1);

    // A normal marker selected: a click leaves every marker where it is.
    select(0);
    // Well away from both markers, which are now near 2.42 and 2.43 GHz, so the click cannot count
    // as picking one.
    bench->click(bench->pixel(2.48e9, -20));
    QVERIFY(near(fixed->symbol()->position->coords(), placed, bench->one_pixel()));
    QCOMPARE(bench->marker_option(0, "freq").toDouble(), 2.42e9);
}

void PlotClickTests::annotation_appears_where_it_was_drawn() {
    bench->controller->apply_plot_options({{"mouse_label", true}});
    bench->dialogs.text_answer = QStringLiteral("Carrier");
    Annotations* notes = bench->plot->annotations();
    const QPointF first{2.41e9, -30};
    const QPointF second{2.46e9, -60};
    bench->click(bench->pixel(first.x(), first.y()));
    // The first click only stores a point; the line is made by the second.
    QVERIFY(notes->mouse_lines().isEmpty());
    bench->click(bench->pixel(second.x(), second.y()));

    QCOMPARE(notes->mouse_lines().size(), 1);
    const QCPItemLine* line = notes->mouse_lines().first();
    // The line starts at the second click, where the label is anchored, and ends at the first.
    QVERIFY2(near(line->start->coords(), second, bench->one_pixel()),
             qPrintable(where(line->start->coords())));
    QVERIFY2(near(line->end->coords(), first, bench->one_pixel()),
             qPrintable(where(line->end->coords())));
    QVERIFY(line->visible());

    QTRY_COMPARE(bench->dialogs.text_questions,
                 QStringList{"Annotation Text|Enter label for the annotation:"});
    QCPItemText* label = notes->plot_labels().first();
    // The question is recorded before its answer has reached the label, so the text needs a wait
    // of its own before the exact comparison.
    QTRY_VERIFY(label->text().contains("Carrier"));
    QCOMPARE(label->text(), QStringLiteral(" \n Carrier "));
    QVERIFY(label->visible());
    QVERIFY2(near(label->position->coords(), second, bench->one_pixel()),
             qPrintable(where(label->position->coords())));
    // Anchored at its lower right corner: the text stands up and left of the point.
    QCOMPARE(label->positionAlignment(), Qt::AlignRight | Qt::AlignBottom);
    bench->plot->spectral_plot()->replot();
    const QPointF corner = label->bottomRight->pixelPosition();
    const QPointF point = bench->pixel(second.x(), second.y());
    QVERIFY(std::abs(corner.x() - point.x()) <= 1 && std::abs(corner.y() - point.y()) <= 1);

    // The next two clicks make a second note; the first stays.
    QVERIFY(!notes->waiting_for_second_point());
    // The answer may be changed now because the first note already has its text.
    bench->dialogs.text_answer = QStringLiteral("Spur");
    bench->click(bench->pixel(2.44e9, -90));
    bench->click(bench->pixel(2.48e9, -40));
    QTRY_COMPARE(bench->dialogs.text_questions.size(), 2);
    QCOMPARE(notes->mouse_lines().size(), 2);
    QTRY_VERIFY(notes->plot_labels().at(1)->text().contains("Spur"));
    QVERIFY(label->text().contains("Carrier"));
}

void PlotClickTests::cancelled_annotation_keeps_its_line() {
    bench->controller->apply_plot_options({{"mouse_label", true}});
    Annotations* notes = bench->plot->annotations();
    // No value stands for a cancelled question, unlike the empty string used further down, which
    // is an accepted but blank answer.
    bench->dialogs.text_answer = std::nullopt;
    bench->click(bench->pixel(2.41e9, -30));
    bench->click(bench->pixel(2.46e9, -60));
    QTRY_COMPARE(bench->dialogs.text_questions.size(), 1);
    // The wait above ends once the question is recorded; this lets queued work run before checking
    // that no label appeared.
    QCoreApplication::processEvents();
    QCOMPARE(notes->mouse_lines().size(), 1);
    QVERIFY(notes->mouse_lines().first()->visible());
    QCPItemText* label = notes->plot_labels().first();
    QCOMPARE(label->text(), QString());
    QVERIFY(!label->visible());
    // An empty text is no label either; a fresh label waits for the next note all the same.
    bench->dialogs.text_answer = QString();
    bench->click(bench->pixel(2.42e9, -30));
    bench->click(bench->pixel(2.47e9, -60));
    QTRY_COMPARE(bench->dialogs.text_questions.size(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(notes->mouse_lines().size(), 2);
    // Two notes and the label waiting for the next one make three.
    QCOMPARE(notes->plot_labels().size(), 3);
    QVERIFY(!notes->waiting_for_second_point());
}

void PlotClickTests::right_click_and_switching_off_remove_annotations() {
    QCustomPlot* p = bench->plot->spectral_plot();
    const int items_before = p->itemCount();
    bench->controller->apply_plot_options({{"mouse_label", true}});
    bench->dialogs.text_answer = QStringLiteral("A");
    Annotations* notes = bench->plot->annotations();
    // One complete note: 2.41e9 gives clicks at 2.41 and 2.42 GHz.
    auto draw_note = [&](double f) {
        bench->click(bench->pixel(f, -30));
        bench->click(bench->pixel(f + 1e7, -60));
    };
    draw_note(2.41e9);
    draw_note(2.45e9);
    QTRY_COMPARE(bench->dialogs.text_questions.size(), 2);
    // Each note adds a line and a label. The label waiting for the next note is already in
    // items_before, so two notes add four items, not five.
    QCOMPARE(p->itemCount(), items_before + 4);

    // A right click takes every note away, wherever it is.
    bench->click(bench->pixel(2.49e9, -10), Qt::RightButton);
    QVERIFY(notes->mouse_lines().isEmpty());
    QCOMPARE(notes->plot_labels().size(), 1);
    QCOMPARE(p->itemCount(), items_before);
    QVERIFY(!notes->current_label()->visible());

    // Half a note, then annotations off: nothing is left, and the next note starts afresh.
    draw_note(2.42e9);
    bench->click(bench->pixel(2.44e9, -50));
    QVERIFY(notes->waiting_for_second_point());
    bench->controller->apply_plot_options({{"mouse_label", false}});
    QCOMPARE(p->itemCount(), items_before);
    bench->controller->apply_plot_options({{"mouse_label", true}});
    // Had the earlier half note kept its first point, this click would complete a line.
    bench->click(bench->pixel(2.44e9, -50));
    QVERIFY(notes->mouse_lines().isEmpty());

    // With annotations off a click only does marker work.
    bench->controller->apply_plot_options({{"mouse_label", false}});
    bench->click(bench->pixel(2.41e9, -30));
    bench->click(bench->pixel(2.46e9, -60));
    QVERIFY(notes->mouse_lines().isEmpty());
}

void PlotClickTests::paused_label_follows_the_mouse() {
    bench->controller->apply_plot_options({{"mouse_label", true}, {"cont_cap_mode", false}});
    Annotations* notes = bench->plot->annotations();
    bench->move_to(bench->pixel(2.43e9, -45));
    // Two moves are needed because the label trails by one: mouse_pos holds this position while
    // the label still stands at the previous one.
    bench->move_to(bench->pixel(2.44e9, -55));
    const Group reported = values::to_group(bench->plot_option("mouse_pos"));
    QVERIFY(near({reported.number(0), reported.number(1)}, {2.44e9, -55}, bench->one_pixel()));
    // The label stands where the previous move reported, and says where that is.
    QCPItemText* label = notes->current_label();
    QVERIFY(label->visible());
    QVERIFY(near(label->position->coords(), {2.43e9, -45}, bench->one_pixel()));
    // Rounding to a whole pixel can land just below 2430 MHz, hence the second prefix. For the
    // same reason the power is matched only as far as "-4", which fits both -45 and -44.9.
    QVERIFY2(label->text().startsWith("2430.0") || label->text().startsWith("2429.9"),
             qPrintable(label->text()));
    QVERIFY(label->text().contains(" MHz \n -4"));

    // Live capture: the label shows no read-out.
    bench->controller->apply_plot_options(
        {{"cont_cap_mode", true}, {"mouse_label_color", values::group({0, 0, 255, 200})}});
    bench->move_to(bench->pixel(2.45e9, -50));
    QVERIFY(!notes->current_label()->visible());
    // The colour option must reach the label, alpha included, even while it is hidden.
    QCOMPARE(notes->current_label()->brush().color(), QColor(0, 0, 255, 200));
}

REGISTER_TEST(PlotClickTests);
#include "test_plot_clicks.moc"

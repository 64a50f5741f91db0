/*
 * Checks the widget kit against a controller that has no analyzer behind it: marker and trace
 * selectors, clickable labels, group boxes and the plot frame with its read-outs. Control runs
 * both ways. Some tests apply settings or options to the controller and then read style sheets and
 * label texts, while others send mouse or wheel events to a widget and read what arrived in the
 * controller's options. The frame's labels are looked up by object name, so those names are part
 * of what is tested. Signal spies count broadcasts, which shows whether a widget that follows a
 * change also sends it again.
 */
#include "widget_tests.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <memory>

namespace {

// The style sheet checks need the QLabel held inside the click label, because the text colour is
// set on that one.
QLabel* inner(QClickLabel* label) {
    return label->label();
}

// A child that is not found gives a text such as "<missing rbw_label>" instead of a null access,
// so the failed comparison names the label.
QString text_of(QWidget* frame, const char* name) {
    auto* label = frame->findChild<QClickLabel*>(name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// The changed-key lists of every app broadcast the spy caught.
QList<QStringList> app_changes(const QSignalSpy& spy) {
    // Argument 1 of the signal carries the changed keys. One list is kept per broadcast, so a
    // comparison also checks how many broadcasts there were and which keys travelled together.
    QList<QStringList> out;
    for (const auto& args : spy)
        out << args.at(1).toStringList();
    return out;
}

// Names the widgets under `root` (itself included) that receive a layout request.
class LayoutRequests : public QObject {
public:
    // The filter sits on the application, so it sees events for widgets at any depth without being
    // installed on each of them.
    explicit LayoutRequests(QWidget* root) : m_root(root) { qApp->installEventFilter(this); }
    ~LayoutRequests() override { qApp->removeEventFilter(this); }
    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The root is compared separately because isAncestorOf() is false for the widget itself.
        // The null test must come before it, as events for objects that are not widgets pass
        // through here too.
        if (event->type() == QEvent::LayoutRequest && widget &&
            (widget == m_root || m_root->isAncestorOf(widget)))
            seen << widget->objectName();
        // Returning false lets the event go on to its receiver, so watching does not suppress the
        // layout pass being looked for.
        return false;
    }

private:
    // Not owned. The root must outlive this object, which holds in the test because the frame is
    // declared first and so destroyed last.
    QWidget* m_root;
};

} // namespace

// QTest runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class ControllerKitTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so options applied in one run cannot
    // leak into the next.
    void init() { m_controller = std::make_unique<SpecAController>(nullptr, nullptr); }
    // The widgets a test keeps on its stack are already gone here, so the controller outlives the
    // widgets that were given its pointer.
    void cleanup() { m_controller.reset(); }

    void resizeWidgetsFixesWhatIsGiven_data() {
        // In this table -1 means "not given" and is turned into nullopt by the test. That differs
        // from the -5 further down, which is passed on as a real size.
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        // QWIDGETSIZE_MAX is Qt's default maximum, so a dimension that is not given must stay free
        // from 0 up to this value.
        constexpr int open = QWIDGETSIZE_MAX;
        QTest::newRow("both") << 210 << 40 << QSize(210, 40) << QSize(210, 40);
        QTest::newRow("width only") << 210 << -1 << QSize(210, 0) << QSize(210, open);
        QTest::newRow("height only") << -1 << 40 << QSize(0, 40) << QSize(open, 40);
        QTest::newRow("neither") << -1 << -1 << QSize(0, 0) << QSize(open, open);
    }
    void resizeWidgetsFixesWhatIsGiven() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        QWidget widget;
        m_controller->resize_Widgets(&widget, w < 0 ? std::nullopt : std::optional<int>(w),
                                     h < 0 ? std::nullopt : std::optional<int>(h));
        QCOMPARE(widget.minimumSize(), minimum);
        QCOMPARE(widget.maximumSize(), maximum);
        // A negative size is taken as 0, not passed on; a null widget is ignored.
        m_controller->resize_Widgets(&widget, -5);
        QCOMPARE(widget.maximumWidth(), 0);
        // The template argument is spelled out because a bare nullptr gives the compiler no widget
        // type to deduce.
        m_controller->resize_Widgets<QWidget>(nullptr, 10, 10);
    }

    // Covers both directions of the marker selector: a click must reach the shared marker options,
    // and a change of those options made elsewhere must move the highlight.
    void markerSelectorAsksAndFollows() {
        QButtonTabs tabs(m_controller.get(), 2, 6);
        auto* grid = qobject_cast<QGridLayout*>(tabs.layout());
        QCOMPARE(tabs.buttons().size(), 12);
        QCOMPARE(grid->spacing(), 0);
        // Button columns start at 1 here, so number n belongs in row (n-1)/6, column (n-1)%6+1.
        // For 12 that gives row 1, column 6.
        QCOMPARE(grid->itemAtPosition(0, 1)->widget()->property("text").toString(), "1");
        QCOMPARE(grid->itemAtPosition(1, 6)->widget()->property("text").toString(), "12");
        QVERIFY(tabs.buttons().at(0)->styleSheet().contains(WHITE));
        QVERIFY(tabs.buttons().at(3)->styleSheet().contains(m_controller->widget_color));
        QVERIFY(tabs.buttons().at(3)->styleSheet().contains("border: 1px"));

        QSignalSpy markers(m_controller.get(), &SpecAController::marker_change);
        tabs.show();
        QTest::mouseClick(tabs.buttons().at(4), Qt::LeftButton);
        // The option stores the index into buttons(), counted from 0, under the shared entry with
        // key -1.
        QCOMPARE(m_controller->marker_options().value(-1).value("selected_marker").toInt(), 4);
        // The signal may also fire for single markers, so only broadcasts for entry -1 are
        // counted. Exactly one is allowed: a selector that wrote the value back while following
        // its own click would raise the count.
        int shared = 0;
        for (const auto& args : markers)
            shared += args.at(0).toInt() == -1;
        QCOMPARE(shared, 1);
        QVERIFY(tabs.buttons().at(4)->styleSheet().contains(m_controller->selected_widget));
        QVERIFY(tabs.buttons().at(0)->styleSheet().contains(m_controller->widget_color));

        // Emptied so that the second count covers only the change applied from outside, which must
        // again be broadcast once and not echoed by the selector.
        markers.clear();
        m_controller->apply_marker_options(-1, {"selected_marker"}, {values::whole(10)});
        QVERIFY(tabs.buttons().at(10)->styleSheet().contains(m_controller->selected_widget));
        QVERIFY(tabs.buttons().at(4)->styleSheet().contains(m_controller->widget_color));
        shared = 0;
        for (const auto& args : markers)
            shared += args.at(0).toInt() == -1;
        QCOMPARE(shared, 1);
    }

    void traceSelectorAsksAndFollows() {
        // The spy has to exist before the widget, because building the trace selector already
        // broadcasts the selection of trace 0.
        QSignalSpy app(m_controller.get(), &SpecAController::app_change);
        TraceTab tabs(m_controller.get(), 1, 6);
        QCOMPARE(app_changes(app), (QList<QStringList>{{"selected_trace_tab"}}));
        QCOMPARE(m_controller->app_options().value("selected_trace_tab").toInt(), 0);
        QVERIFY(tabs.buttons().at(0)->styleSheet().contains(m_controller->selected_widget));
        auto* grid = qobject_cast<QGridLayout*>(tabs.layout());
        // Columns start at 0 here, unlike in the marker selector, where the first button sits in
        // column 1.
        QCOMPARE(grid->itemAtPosition(0, 0)->widget(), tabs.buttons().at(0));

        tabs.show();
        QTest::mouseClick(tabs.buttons().at(3), Qt::LeftButton);
        QCOMPARE(m_controller->app_options().value("selected_trace_tab").toInt(), 3);
        QVERIFY(tabs.buttons().at(3)->styleSheet().contains(m_controller->selected_widget));

        app.clear();
        m_controller->apply_app_options({{"selected_trace_tab", values::whole(5)}});
        // A count of 1 is the applied change itself. The selector must restyle its buttons without
        // applying the option a second time.
        QCOMPARE(app.count(), 1);
        QVERIFY(tabs.buttons().at(5)->styleSheet().contains(m_controller->selected_widget));
        QVERIFY(tabs.buttons().at(3)->styleSheet().contains(m_controller->widget_color));
    }

    void clickLabelReports() {
        QWidget holder;
        auto* label = new QClickLabel(m_controller.get(), "RBW", "RBW", Qt::AlignLeft, std::nullopt,
                                      40, QColor(0, 0, 0), &holder);
        // The holder has no layout, so this geometry stays as set and can be compared with the
        // click_location that the label reports.
        label->setGeometry(10, 20, 100, 30);
        // The empty reference name makes this label silent: clicking it later must leave the
        // broadcast count at 3.
        auto* silent = new QClickLabel(m_controller.get(), "quiet", QString(), Qt::AlignLeft,
                                       std::nullopt, 40, QColor(0, 0, 0), &holder);
        holder.show();
        QCOMPARE(inner(label)->text(), QString("RBW"));
        QVERIFY(inner(label)->styleSheet().contains("color: rgb(255,255,255)"));
        QSignalSpy app(m_controller.get(), &SpecAController::app_change);

        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(m_controller->app_options().value("app_click").toString(), QString("RBW"));
        QCOMPARE(m_controller->app_options().value("click_location").toRect(),
                 QRect(10, 20, 100, 30));
        // A positive wheel delta must arrive under wheel_up and a negative one under wheel_down,
        // each carrying the label's reference name.
        send_wheel(label, 120);
        QCOMPARE(m_controller->app_options().value("wheel_up").toString(), QString("RBW"));
        send_wheel(label, -120);
        QCOMPARE(m_controller->app_options().value("wheel_down").toString(), QString("RBW"));
        // The click sends its name and location in a single broadcast, so a listener never sees
        // the new name with the previous location. Each wheel step is a broadcast of its own.
        QCOMPARE(
            app_changes(app),
            (QList<QStringList>{{"app_click", "click_location"}, {"wheel_up"}, {"wheel_down"}}));
        QTest::mouseClick(silent, Qt::LeftButton);
        QCOMPARE(app.count(), 3);

        label->setTextColor(QColor(1, 2, 3));
        QCOMPARE(inner(label)->styleSheet(), QString("QLabel { color: rgb(1,2,3); }"));
        label->set_reference_name("Span");
        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(m_controller->app_options().value("app_click").toString(), QString("Span"));
    }

    void groupBoxStylesheet() {
        QWidget holder;
        auto* bordered = new QGroupBox(&holder);
        auto* plain = new QGroupBox(&holder);
        // Children of a window that was never shown count as hidden, so without this call the
        // check that the plain box stays visible would fail.
        holder.show();
        initialize_groupbox_stylesheet(bordered, m_controller.get());
        // With both flags false the box is neither hidden nor bordered and receives only the
        // background colour.
        initialize_groupbox_stylesheet(plain, m_controller.get(), false, false);
        QVERIFY(bordered->isHidden());
        QVERIFY(!plain->isHidden());
        QCOMPARE(bordered->minimumWidth(), 250);
        const QString edge = "1px solid " + m_controller->border_color;
        QVERIFY(bordered->styleSheet().contains("border-top: " + edge));
        QVERIFY(bordered->styleSheet().contains("border-left: " + edge));
        QVERIFY(bordered->styleSheet().contains("border-right: " + edge));
        // The bottom edge is left open on purpose of the style: only top, left and right carry a
        // border.
        QVERIFY(!bordered->styleSheet().contains("border-bottom"));
        QVERIFY(plain->styleSheet().contains("background-color: " + m_controller->widget_color));
        QVERIFY(!plain->styleSheet().contains("border"));
    }

    void frameLayout() {
        // Created without a parent. Once placed in the frame's layout the plot becomes a child of
        // the frame and is deleted with it, so the test must not delete it.
        auto* plot = new QWidget;
        PlotWindowWidget frame(m_controller.get(), plot);
        auto* grid = qobject_cast<QGridLayout*>(frame.layout());
        QVERIFY(grid);
        // Packs a grid position into a rectangle: x is the column, y the row, width the column
        // span and height the row span. QRect(1, 0, 90, 1) is thus row 0, columns 1 to 90.
        auto span_of = [grid](QWidget* w) {
            int row, column, rows, columns;
            grid->getItemPosition(grid->indexOf(w), &row, &column, &rows, &columns);
            return QRect(column, row, columns, rows);
        };
        QCOMPARE(span_of(frame.findChild<QLabel*>("warning_label")), QRect(1, 0, 90, 1));
        // The plot covers rows 0 to 11 from column 1, so the warning label shares row 0 with it
        // and lies in the same area.
        QCOMPARE(span_of(plot), QRect(1, 0, 100, 12));
        QCOMPARE(span_of(frame.findChild<QClickLabel*>("time_stamp_label")), QRect(1, 15, 100, 1));
        // These points are written as (row, column), the reverse of what span_of() returns, which
        // is why the comparison below swaps x and y. The pair {13, 45} is checked as QPoint(45,
        // 13).
        const std::pair<QPoint, const char*> cells[] = {
            {{13, 1}, "start_label"}, {{13, 45}, "center_label"}, {{13, 100}, "stop_label"},
            {{14, 1}, "rbw_label"},   {{14, 2}, "vbw_label"},     {{14, 100}, "time_label"}};
        for (const auto& [cell, name] : cells) {
            const QRect where = span_of(frame.findChild<QClickLabel*>(name));
            QCOMPARE(where.topLeft(), QPoint(cell.y(), cell.x()));
        }
        QCOMPARE(span_of(frame.findChild<QClickLabel*>("span_label")), QRect(45, 14, 2, 1));
        QCOMPARE(grid->rowStretch(0), 100);
        QCOMPARE(text_of(&frame, "center_label"), QString("Center"));
        QCOMPARE(frame.findChild<QClickLabel*>("vbw_label")->reference_name(),
                 QString("Video Bandwidth"));
        QVERIFY(frame.findChild<QLabel*>("warning_label")->isHidden());
    }

    void frequencyTexts_data() {
        QTest::addColumn<double>("center");
        QTest::addColumn<double>("span");
        QTest::addColumn<QString>("rfe_mode");
        QTest::addColumn<QString>("center_text");
        QTest::addColumn<QString>("start_text");
        QTest::addColumn<QString>("span_text");
        // The unit follows the value before rounding: 999999999.9 Hz is below 1e9, so it stays in
        // MHz even though 999.9999999 prints as 1000.0000 with four decimals.
        QTest::newRow("just below 1 GHz stays MHz") << 999999999.9 << 20e6 << "SH"
                                                    << "Center: 1000.0000 MHz"
                                                    << "Start: 990.000000 MHz"
                                                    << "Span: 20.00 MHz";
        // The start frequency takes the unit of the center. 1e9 - 10e6 is below 1 GHz and still
        // reads 0.990000 GHz.
        QTest::newRow("1 GHz switches to GHz") << 1e9 << 20e6 << "SH"
                                               << "Center: 1.0000 GHz"
                                               << "Start: 0.990000 GHz"
                                               << "Span: 20.00 MHz";
        // Half of 50 kHz below 2.4 GHz is 2399975000 Hz, which needs all six decimals of the start
        // text: 2.399975 GHz.
        QTest::newRow("HDR span in kHz") << 2.4e9 << 50e3 << "HDR"
                                         << "Center: 2.4000 GHz"
                                         << "Start: 2.399975 GHz"
                                         << "Span: 50.00 kHz";
    }
    void frequencyTexts() {
        QFETCH(double, center);
        QFETCH(double, span);
        QFETCH(QString, rfe_mode);
        QFETCH(QString, center_text);
        QFETCH(QString, start_text);
        QFETCH(QString, span_text);
        auto* plot = new QWidget;
        PlotWindowWidget frame(m_controller.get(), plot);
        // Must come before the settings. The frequency labels keep their placeholders until the
        // frame has received plot options as well as a state.
        m_controller->apply_plot_options({{"zero_span", false}});
        m_controller->apply_settings({{"device_settings.rfe_mode", rfe_mode},
                                      {"center", center},
                                      {"span", span},
                                      {"fstart", center - span / 2},
                                      {"fstop", center + span / 2}});
        QCOMPARE(text_of(&frame, "center_label"), center_text);
        QCOMPARE(text_of(&frame, "start_label"), start_text);
        QVERIFY(text_of(&frame, "stop_label").startsWith("Stop: "));
        QCOMPARE(text_of(&frame, "span_label"), span_text);

        // Switched to zero span, the frame shows the time axis at once, and back again.
        m_controller->apply_plot_options({{"zero_span", true}, {"time_span", 2.5}});
        QCOMPARE(text_of(&frame, "span_label"), QString("Time Span: 2.50 Seconds"));
        QCOMPARE(text_of(&frame, "start_label"), QString("Start: 0 s"));
        QCOMPARE(text_of(&frame, "stop_label"), QString("Stop: 2.5 s"));
        // A new state that arrives during zero span must not put the frequency span back into the
        // label.
        m_controller->apply_settings({{"span", span}});
        QCOMPARE(text_of(&frame, "span_label"), QString("Time Span: 2.50 Seconds"));
        // No settings follow this call, so the frame has to restore the frequency texts from the
        // state it already holds.
        m_controller->apply_plot_options({{"zero_span", false}});
        QCOMPARE(text_of(&frame, "span_label"), span_text);
        QCOMPARE(text_of(&frame, "start_label"), start_text);
    }

    void bandwidthTexts_data() {
        QTest::addColumn<QString>("rfe_mode");
        QTest::addColumn<bool>("rbw_auto");
        QTest::addColumn<bool>("vbw_auto");
        QTest::addColumn<QString>("rbw_text");
        QTest::addColumn<QString>("vbw_text");
        // A leading "#" marks a bandwidth set by hand. The VBW text starts with a space in the kHz
        // rows and has none in the HDR row, and the comparison is exact.
        QTest::newRow("auto, kHz") << "SH" << true << true << "RBW: 10.00 kHz"
                                   << " VBW: 3.00 kHz";
        QTest::newRow("manual, kHz") << "SH" << false << false << "#RBW: 10.00 kHz"
                                     << " #VBW: 3.00 kHz";
        // The two flags act separately: RBW is manual and gets the "#", VBW is automatic and does
        // not. In HDR mode both values are given in Hz, so 10000 is not scaled.
        QTest::newRow("manual RBW, HDR") << "HDR" << false << true << "#RBW: 10000.00 Hz"
                                         << "VBW: 3000.00 Hz";
    }
    void bandwidthTexts() {
        QFETCH(QString, rfe_mode);
        QFETCH(bool, rbw_auto);
        QFETCH(bool, vbw_auto);
        QFETCH(QString, rbw_text);
        QFETCH(QString, vbw_text);
        auto* plot = new QWidget;
        PlotWindowWidget frame(m_controller.get(), plot);
        // The RBW value travels with the settings, while the VBW value and both auto flags are
        // plot options. The calls alternate so that the labels have to combine the two sources.
        m_controller->apply_settings({{"device_settings.rfe_mode", rfe_mode}});
        m_controller->apply_plot_options({{"rbw_auto", rbw_auto}});
        m_controller->apply_settings({{"rbw", 10000.0}});
        m_controller->apply_plot_options({{"vbw_auto", vbw_auto}, {"vbw", 3000.0}});
        QCOMPARE(text_of(&frame, "rbw_label"), rbw_text);
        QCOMPARE(text_of(&frame, "vbw_label"), vbw_text);
    }

    void labelsWaitForStateAndPlotOptions() {
        auto* plot = new QWidget;
        PlotWindowWidget frame(m_controller.get(), plot);
        // A shift of the tuning changes no plot option, so the state arrives alone.
        m_controller->apply_settings({{"fshift", 0.0}});
        QCOMPARE(text_of(&frame, "center_label"), QString("Center"));
        m_controller->apply_plot_options({{"capture_time", 0.5}});
        QCOMPARE(text_of(&frame, "time_label"), QString("Sweep Time: 0.500 Sec"));
        const double span = m_controller->state()->span();
        // Speed is the span in GHz divided by the sweep time in seconds. A span of 40 MHz swept in
        // 0.5 s would read 0.080 GHz /Sec.
        QCOMPARE(text_of(&frame, "speed_label"),
                 QString::asprintf("Speed: %0.3f GHz /Sec", span / 1e9 / 0.5));
        // State and plot options are both present now, but capture_time does not refresh the
        // frequency labels. They fill in with the next change of the center below.
        QCOMPARE(text_of(&frame, "center_label"), QString("Center"));
        // A sweep time of 0 would make the speed a division by zero, so the read-out keeps the
        // last usable value.
        m_controller->apply_plot_options({{"capture_time", 0.0}});
        QCOMPARE(text_of(&frame, "time_label"), QString("Sweep Time: 0.500 Sec"));
        m_controller->apply_settings({{"center", 2e9}});
        QCOMPARE(text_of(&frame, "center_label"), QString("Center: 2.0000 GHz"));
    }

    // The read-outs change with each capture. Their labels must keep position and size whatever
    // the number of digits, so that new values cause no layout work in the frame.
    void perCaptureReadoutsKeepTheirSize() {
        auto* plot = new QWidget;
        PlotWindowWidget frame(m_controller.get(), plot);
        frame.resize(1600, 700);
        frame.show();
        m_controller->apply_settings({{"fshift", 0.0}});
        auto* time = frame.findChild<QClickLabel*>("time_label");
        auto* speed = frame.findChild<QClickLabel*>("speed_label");
        m_controller->apply_plot_options({{"capture_time", 0.5}});
        // Delivers the layout requests still pending from the first value, so the geometry
        // recorded next is the settled one.
        QCoreApplication::sendPostedEvents();
        const QRect time_at = time->geometry(), speed_at = speed->geometry();
        // Nor does a new value ask for a layout pass of anything in the frame.
        LayoutRequests requests(&frame);
        // The values differ in length on purpose of the check: "0.001", "1234.568" and "7.000"
        // would resize a label that follows its text.
        for (double t : {0.001, 1234.5678, 7.0}) {
            m_controller->apply_plot_options({{"capture_time", t}});
            // Written at most once per screen frame, so the value may show a frame later.
            QTRY_COMPARE(time->text(), QString::asprintf("Sweep Time: %0.3f Sec", t));
            // Layout requests are posted, not handled at once. Flushing them here gives an
            // unwanted one the chance to move the labels before they are compared.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(time->geometry(), time_at);
            QCOMPARE(speed->geometry(), speed_at);
            // The whole text fits.
            QVERIFY(time->label()->fontMetrics().horizontalAdvance(time->text()) <=
                    time->label()->contentsRect().width());
        }
        QCOMPARE(requests.seen, QStringList());
        // A burst of captures faster than the screen: the read-outs end on the newest, never
        // on one the burst went past.
        for (int i = 1; i <= 50; ++i)
            m_controller->apply_plot_options({{"capture_time", 0.01 * i}});
        // The last step of the loop applies 0.01 * 50 = 0.5. The comparison retries because the
        // text may be written a screen frame later.
        QTRY_COMPARE(time->text(), QString("Sweep Time: 0.500 Sec"));
        const double span = m_controller->state()->span();
        // Compared without a wait, so the speed has to be written no later than the sweep time it
        // belongs to.
        QCOMPARE(speed->text(), QString::asprintf("Speed: %0.3f GHz /Sec", span / 1e9 / 0.5));
    }

    void overloadWarning() {
        auto* plot = new QWidget;
        PlotWindowWidget frame(m_controller.get(), plot);
        // isVisible() is true only while the parents are shown too, so the frame must be shown
        // before the warning can pass the check.
        frame.show();
        auto* warning = frame.findChild<QLabel*>("warning_label");
        m_controller->emit_warning({{"saturation", true}});
        QVERIFY(warning->isVisible());
        QCOMPARE(warning->text(), QString("GAIN OVERLOAD WARNING!!!"));
        QVERIFY(warning->font().bold());
        QVERIFY(warning->alignment() & Qt::AlignRight);
        // Clearing the overload must both hide the label and empty its text.
        m_controller->emit_warning({{"saturation", false}});
        QVERIFY(warning->isHidden());
        QVERIFY(warning->text().isEmpty());
    }

    // During playback the time stamp takes the place of the sweep time and speed read-outs, and
    // switching the data source back reverses this.
    void playbackShowsTimeStamp() {
        auto* plot = new QWidget;
        PlotWindowWidget frame(m_controller.get(), plot);
        frame.show();
        auto* stamp = frame.findChild<QClickLabel*>("time_stamp_label");
        auto* time = frame.findChild<QClickLabel*>("time_label");
        auto* speed = frame.findChild<QClickLabel*>("speed_label");
        m_controller->apply_app_options({{"data_source", QString("playback")}});
        QVERIFY(stamp->isVisible());
        QVERIFY(time->isHidden());
        QVERIFY(speed->isHidden());

        const QVector<double> none;
        // Emitted directly, with empty vectors and null pointers for the data. The data source
        // alone is not enough: with playing_from_file still false the label keeps its placeholder.
        emit m_controller->capture_receive(m_controller->state(), none, nullptr, none, nullptr,
                                           QVariant());
        QCOMPARE(stamp->text(), QString("Time Stamp"));
        // Setting these two fields sends no signal. The frame picks up the time stamp with the
        // capture emitted next.
        m_controller->playing_from_file = true;
        m_controller->time_stamp = "2021-03-04 13:05:09.000600";
        emit m_controller->capture_receive(m_controller->state(), none, nullptr, none, nullptr,
                                           QVariant());
        QCOMPARE(stamp->text(), QString("Time Stamp: 2021-03-04 13:05:09.000600"));
        m_controller->playing_from_file = false;

        m_controller->apply_app_options({{"data_source", QString("dut")}});
        QVERIFY(stamp->isHidden());
        QVERIFY(time->isVisible());
        QVERIFY(speed->isVisible());
    }

    void framePressReportsPlotWindow() {
        auto* plot = new QWidget;
        PlotWindowWidget frame(m_controller.get(), plot);
        frame.setGeometry(0, 0, 400, 300);
        frame.show();
        // The event goes straight to the frame and not to the plot inside it, so the frame's own
        // press handling is what gets tested.
        QTest::mouseClick(&frame, Qt::RightButton, {}, QPoint(200, 5));
        QCOMPARE(frame.last_mouse_button(), Qt::RightButton);
        QCOMPARE(m_controller->app_options().value("app_click").toString(), QString("PLOT WINDOW"));
        // Compared with the frame's current geometry and not with the numbers set above, because a
        // window system may place or size a top-level window differently.
        QCOMPARE(m_controller->app_options().value("click_location").toRect(), frame.geometry());
    }

    // A small panel built from the kit, rendered for a reviewer to look at.
    void renderKitPanel() {
        QWidget panel;
        panel.setStyleSheet(QStringLiteral("background-color: %1;").arg(MAIN_PANEL_BACKGROUND));
        auto* column = new QVBoxLayout(&panel);
        auto* logo = new QLabel(&panel);
        logo->setPixmap(QPixmap::fromImage(resource_image("solvane_icon.png")).scaledToHeight(40));
        column->addWidget(logo);
        column->addWidget(create_title_label("BANDWIDTH SETTINGS", m_controller.get()));

        GroupBox rows = initialize_group_box(m_controller.get());
        rows.widget->setStyleSheet(
            QStringLiteral("background-color: %1;").arg(m_controller->widget_color));
        auto* span = new QBWSpinBox;
        span->setDecimals(6);
        span->setSuffix(" MHz");
        span->quiet_update(0.0, 100000.0, 40.0);
        auto* rbw = new QRBWSpinBox;
        rbw->setDecimals(3);
        rbw->setSuffix(" kHz");
        rbw->quiet_update(0.001, 1000.0, 30.0);
        auto* filter = new QComboBoxPlayback;
        filter->quiet_update(QStringList{"Synchronous", "Gaussian", "Flat Top"}, "Synchronous");
        rows.layout->addWidget(new QCheckBoxWidget("Auto RBW"), 0, 0, 1, 2);
        rows.layout->addWidget(create_item_label("Span:"), 1, 0);
        rows.layout->addWidget(span, 1, 1);
        rows.layout->addWidget(create_item_label("RBW:"), 2, 0);
        rows.layout->addWidget(rbw, 2, 1);
        rows.layout->addWidget(create_item_label("Ratio:"), 3, 0);
        rows.layout->addWidget(new QVBWRatioSpinBox, 3, 1);
        rows.layout->addWidget(create_item_label("Filter:"), 4, 0);
        rows.layout->addWidget(filter, 4, 1);
        // Installing the layout makes the group box the parent of the row widgets, so they are
        // deleted together with the panel.
        rows.widget->setLayout(rows.layout);
        column->addWidget(rows.widget);
        column->addWidget(new TraceTab(m_controller.get(), 1, 6));
        column->addWidget(new QButtonTabs(m_controller.get(), 2, 6));

        auto* plot = new QCustomPlot;
        plot->setBackground(Qt::black);
        plot->axisRect()->setBackground(Qt::black);
        QVector<double> x, y;
        // Draws a floor around -90 with a ripple of 3 and a peak 60 high at i = 200, which tops
        // out near -27 and so stays inside the axis range of -100 to 0.
        for (int i = 0; i < 400; ++i) {
            x << i;
            y << -90 + 3 * std::sin(i * 0.7) + 60 * std::exp(-std::pow((i - 200) / 6.0, 2));
        }
        plot->addGraph()->setData(x, y);
        plot->graph(0)->setPen(QPen(TRACE_COLORS.at(0)));
        plot->xAxis->setRange(0, 399);
        plot->yAxis->setRange(-100, 0);
        for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
            axis->setBasePen(QPen(GREY_NUM));
            axis->setTickLabelColor(GREY_NUM);
        }
        plot->setMinimumSize(500, 260);
        auto* frame = new PlotWindowWidget(m_controller.get(), plot);
        auto* gradient = new PlotGradientWidget(nullptr, "bottom");
        gradient->setGradient(*Gradient::from_ticks_value(WATERFALL_GRADIENT()));
        column->addWidget(frame, 1);
        column->addWidget(gradient);

        // Applied before the settings, so that the frame has its plot options when the state
        // arrives and the frequency labels show values in the picture.
        m_controller->apply_plot_options({{"capture_time", 0.25}});
        m_controller->apply_settings({{"device_settings.rfe_mode", QString("SH")},
                                      {"center", 2.4e9},
                                      {"span", 40e6},
                                      {"fstart", 2.38e9},
                                      {"fstop", 2.42e9},
                                      {"rbw", 30000.0}});
        m_controller->emit_warning({{"saturation", true}});

        panel.resize(560, 820);
        panel.show();
        // Lets pending layout and paint events run before the panel is grabbed.
        QCoreApplication::processEvents();
        const QString path = artefact_folder() + "/kit_panel.png";
        // Saving does not create folders, so the artefact folder must already exist. The file is
        // then read back to make sure it holds a readable image.
        QVERIFY(panel.grab().save(path));
        QVERIFY(!QImage(path).isNull());
        qInfo("kit panel rendered to %s", qPrintable(path));
    }

private:
    // Recreated by init() and released by cleanup(). Widgets receive only the raw pointer and do
    // not own the controller.
    std::unique_ptr<SpecAController> m_controller;
};

// A QApplication must exist before this is called, since the tests create widgets and use qApp.
// The result is that of qExec(), 0 when no test failed.
int run_controller_kit_tests(int argc, char** argv) {
    ControllerKitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_kit.moc"

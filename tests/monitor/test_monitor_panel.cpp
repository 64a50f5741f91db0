// The monitor's panel and windows driven as an operator would: a mask made from the latest
// spectrum, the verdict and alarm read-outs, a cell typed wrong, the event log read back from the
// history after a restart and exported, the occupancy bars, and the masks kept in a settings file.

#include "frequency_axis.h"

#include "core/controller.h"
#include "io/recording_session.h"
#include "monitor/monitor.h"
#include "support/fake_dialogs.h"
#include "support/test_registry.h"
#include "tools/event_log_window.h"
#include "tools/monitor_controls.h"
#include "tools/occupancy_window.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

namespace {

// Made-up spectra go into a Monitor through judge(), and the tests compare what the panel, event
// log, occupancy window and history make of them. Each test builds its own controller first, then
// a Monitor on it, then the widgets that need them. Masks and the occupancy plan travel as text in
// the controller's app options, which link widgets, monitor and settings file. Widgets are found
// by object name, so renaming one in the panel breaks these tests. The shared axis runs from
// 100.000 to 100.500 MHz in 5 kHz steps.
constexpr double START = 100e6, STEP = 5e3;
constexpr int POINTS = 101;

QVector<double> axis() {
    return frequency_axis(START, STEP, POINTS);
}

// A flat -100 dBm capture, with one point raised to `level` when `point` is zero or more; the
// default of -1 leaves it flat.
QVector<double> floor_with(int point = -1, double level = -40.0) {
    QVector<double> p(POINTS, -100.0);
    if (point >= 0)
        p[point] = level;
    return p;
}

QString label(QWidget& w, const char* name) {
    return w.findChild<QLabel*>(name)->text();
}

// A failed QVERIFY2 returns from this helper only: the calling test is marked failed but runs on
// to its next line.
void click(QWidget& w, const char* name) {
    QPushButton* b = w.findChild<QPushButton*>(name);
    QVERIFY2(b, name);
    QTest::mouseClick(b, Qt::LeftButton);
}

} // namespace

class TestMonitorPanel : public QObject {
    Q_OBJECT
private slots:
    void mask_from_trace_verdict_and_alarm() {
        SpecAController c(nullptr, nullptr);
        auto* monitor = new Monitor(&c);
        MonitorControls panel(&c);
        panel.show();
        QCOMPARE(label(panel, "limit_verdict"), QString("No mask"));
        // The mask button works from the latest judged spectrum, so one has to be judged before
        // the click.
        monitor->judge(axis(), floor_with());
        click(panel, "upper_from_trace"); // 6 dB over the flat floor
        QVector<LimitMask> masks;
        // The mask is read back from the app option, which shows that the button stored it there
        // and did not just draw it.
        QVERIFY(limit_masks_from_text(c.app_options().value("limit_masks").toString(), &masks,
                                      nullptr));
        QCOMPARE(masks.size(), 1);
        QCOMPARE(masks[0].lines[0].points.front().level, -94.0);
        auto* table = panel.findChild<QTableWidget*>("mask_points");
        QCOMPARE(table->rowCount(), masks[0].lines[0].points.size());
        QCOMPARE(table->item(0, 3)->text(), QString("-94.00"));

        monitor->judge(axis(), floor_with());
        // The margin is limit minus level at the worst point: -94 - (-100) = 6 dB here, and -94 -
        // (-70) = -24 dB once point 50 is raised.
        QCOMPARE(label(panel, "limit_verdict"), QString("PASS  margin 6.00 dB  (0 failed)"));
        monitor->judge(axis(), floor_with(50, -70.0));
        QCOMPARE(label(panel, "limit_verdict"), QString("FAIL  margin -24.00 dB  (1 failed)"));
        QCOMPARE(label(panel, "alarm_count"), QString("Alarms: 1"));
        // Acknowledging clears the alarm count without another capture being judged.
        click(panel, "acknowledge");
        QCOMPARE(label(panel, "alarm_count"), QString("Alarms: 0"));

        // A level typed as text goes back to what the mask holds; a number moves the line.
        table->item(0, 3)->setText("loud");
        QCOMPARE(table->item(0, 3)->text(), QString("-94.00"));
        table->item(0, 3)->setText("-20");
        // The typed number has to reach the stored option as well as the cell, so the text is
        // parsed again.
        QVERIFY(limit_masks_from_text(c.app_options().value("limit_masks").toString(), &masks,
                                      nullptr));
        QCOMPARE(masks[0].lines[0].points.front().level, -20.0);
    }

    void event_log_survives_a_restart_and_exports() {
        QTemporaryDir dir;
        {
            SpecAController c(nullptr, nullptr);
            auto* monitor = new Monitor(&c);
            QVERIFY(monitor->open_history({}, dir.path(), nullptr));
            LimitMask mask;
            // The comma and the quotes force the CSV export to quote this field and double its
            // inner quotes.
            mask.name = "edge, \"A\"";
            LimitLine line;
            // The line ends one step past the last point, at 100.505 MHz, so the whole axis lies
            // under it.
            line.points = {{START, -60.0}, {START + POINTS * STEP, -60.0}};
            mask.lines = {line};
            c.apply_app_options({{"limit_masks", limit_masks_to_text({mask})}});
            // Odd k raises point 10, 30 or 50 to -50 dBm, 10 dB over the line; even k is flat and
            // ends the event before it. That makes three events. The last has no passing capture
            // after it, so an event must be in the history from its start.
            for (int k = 0; k < 6; ++k)
                monitor->judge(axis(), floor_with(k % 2 ? 10 * k : -1, -50.0));
            QCOMPARE(monitor->history().count("events"), qint64(3));
        }
        SpecAController c(nullptr, nullptr);
        auto* monitor = new Monitor(&c);
        QVERIFY(monitor->open_history({}, dir.path(), nullptr));
        EventLogWindow log(&c, monitor);
        const QVector<HistoryEvent> shown = log.shown();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown[0].freq, START + 50 * STEP); // newest first
        QCOMPARE(shown[2].freq, START + 10 * STEP);
        auto* table = log.findChild<QTableWidget*>("event_table");
        QCOMPARE(table->rowCount(), 3);
        // 100 MHz + 50 * 5 kHz, shown in MHz; the margin beside it is -60 - (-50) = -10 dB.
        QCOMPARE(table->item(0, 1)->text(), QString("100.250000"));
        QCOMPARE(table->item(0, 3)->text(), QString("-10.00"));

        const QString csv = dir.filePath("events.csv");
        QVERIFY(log.export_csv(csv));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Trimming drops the final line break, which would otherwise split off an empty fifth
        // entry after the header and three events.
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[1].contains(",100250000.0,-50.00,-10.00,\"edge, \"\"A\"\"\",1,"));
    }

    // The operator points the history elsewhere for this run; a place that cannot be opened is
    // a warning and leaves no history rather than a wrong one.
    void history_chosen_in_the_panel() {
        QTemporaryDir dir;
        SpecAController c(nullptr, nullptr);
        FakeDialogs dialogs;
        c.set_dialogs(&dialogs);
        new Monitor(&c);
        MonitorControls panel(&c);
        QCOMPARE(label(panel, "history_place"), QString("History: not kept"));
        auto* target = panel.findChild<QLineEdit*>("history_target");
        target->setText(dir.filePath("site.sqlite"));
        click(panel, "open_history");
        QCOMPARE(label(panel, "history_place"), "History: " + dir.filePath("site.sqlite"));
        // This target is a connection string instead of a file path, and opening it must fail.
        target->setText("host=" + dir.path() + " port=1 dbname=x user=u password=secret");
        click(panel, "open_history");
        // The failed attempt also lets go of the file opened before it, so the label returns to
        // its first text.
        QCOMPARE(label(panel, "history_place"), QString("History: not kept"));
        // One warning in all means the successful open raised none; its text must not give away
        // the password from the target.
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY(!dialogs.warnings.first().contains("secret"));
    }

    void occupancy_window_measures_the_plan() {
        SpecAController c(nullptr, nullptr);
        auto* monitor = new Monitor(&c);
        OccupancyWindow window(&c, monitor);
        window.show();
        // The field takes the centre of the first channel in MHz: 100.0125 with a 25 kHz width
        // puts that channel's edges at 100.000 and 100.025 MHz.
        window.findChild<QDoubleSpinBox*>("occupancy_first")->setValue(START / 1e6 + 0.0125);
        window.findChild<QDoubleSpinBox*>("occupancy_width")->setValue(25.0);
        window.findChild<QSpinBox*>("occupancy_count")->setValue(4);
        // The threshold lies between the -50 dBm signal and the floor, whose five or six points
        // per channel add up to only about -92 dBm.
        window.findChild<QDoubleSpinBox*>("occupancy_threshold")->setValue(-80.0);
        click(window, "occupancy_apply");
        QVERIFY(!c.app_options().value("occupancy").toString().isEmpty());
        // Channels of 25 kHz from 100.000 MHz; a signal at point 7 (100.035 MHz, the second
        // channel) in one capture of four.
        for (int k = 0; k < 8; ++k)
            monitor->judge(axis(), floor_with(k % 4 == 0 ? 7 : -1, -50.0));
        // Captures 0 and 4 of the eight hold the signal, so the second bar is 2/8 = 0.25 and the
        // others stay at zero.
        QCOMPARE(window.minute_bars(), (QVector<double>{0.0, 0.25, 0.0, 0.0}));
    }

    void masks_travel_in_settings_files() {
        QTemporaryDir dir;
        SpecAController c(nullptr, nullptr);
        RecordingSession::install(&c);
        new Monitor(&c);
        LimitMask mask;
        mask.trace = 3;
        LimitLine line;
        line.type = LimitLine::Type::Lower;
        // Fractional levels would show any rounding on the way through the text and the file.
        line.points = {{1e9, -90.5}, {2e9, -80.25}};
        mask.lines = {line};
        const QString text = limit_masks_to_text({mask});
        c.apply_app_options({{"limit_masks", text}, {"limit_pause", true}});
        const QString path = dir.filePath("m.config");
        QVERIFY(c.save_settings(path));
        // Both options are changed first; otherwise the checks below would pass even if loading
        // did nothing.
        c.apply_app_options({{"limit_masks", QString()}, {"limit_pause", false}});
        QVERIFY(c.load_settings(path));
        QCOMPARE(c.app_options().value("limit_masks").toString(), text);
        QCOMPARE(c.app_options().value("limit_pause").toBool(), true);
        // The monitor itself must have taken up the loaded mask, not only the option text.
        QCOMPARE(Monitor::of(&c)->masks().size(), 1);
        QCOMPARE(Monitor::of(&c)->masks()[0].lines[0].points[1].level, -80.25);
    }
};

REGISTER_TEST(TestMonitorPanel);
#include "test_monitor_panel.moc"

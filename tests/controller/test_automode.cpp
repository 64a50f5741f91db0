// Automatic mode selection and the window operations, through the controller's broadcasts.

#include "controller_tests.h"
#include "recorder.h"

#include "core/auto_mode.h"

#include <QTest>

namespace {

// Sets a window by start and span, as the frequency panel does (all four values together).
void set_window(SpecAController& c, double start, double span) {
    // The four values have to agree with each other: a start of 2400 MHz and a span of 20 MHz give
    // a centre of 2410 MHz and a stop of 2420 MHz. Passing them in one call keeps the controller
    // from deciding on a half-changed window.
    c.apply_settings(
        {{"center", start + span / 2}, {"span", span}, {"fstart", start}, {"fstop", start + span}});
}

} // namespace

// Each test builds its own controller with a bare analyzer, so there is no network or signal.
// Results are read from the controller's state, from the recorded automatic decision and from the
// order of the broadcasts. Mode switches are delayed by timers, which a test has to let run before
// it looks.
class TestAutoMode : public QObject {
    Q_OBJECT

private slots:
    void decision_table_data() {
        // Several rows sit on a limit or just beyond it, in pairs, to pin down which side the
        // limit belongs to.
        QTest::addColumn<double>("start_mhz");
        QTest::addColumn<double>("span_mhz");
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("rfe");
        QTest::addColumn<int>("decimation");
        QTest::addColumn<QString>("format");
        // A low start decides before the span does: the same 1 MHz span at 2400 MHz gives a
        // capture with decimation 64.
        QTest::newRow("low start sweeps") << 30.0 << 1.0 << "Sweep"
                                          << "SH" << 1 << VRT_IFDATA_I14;
        QTest::newRow("wide span sweeps") << 2400.0 << 40.001 << "Sweep"
                                          << "SH" << 1 << VRT_IFDATA_I14;
        // Exactly 40 MHz still fits a block capture, while 40.001 MHz in the row above needs a
        // sweep.
        QTest::newRow("40 MHz") << 2400.0 << 40.0 << "Capture"
                                << "SH" << 1 << VRT_IFDATA_I14;
        QTest::newRow("25.000001 MHz") << 2400.0 << 25.000001 << "Capture"
                                       << "SH" << 1 << VRT_IFDATA_I14;
        // The limit of 25 MHz is inclusive. One hertz more, as in the row above, turns decimation
        // off and changes the data format from I14Q14 to I14.
        QTest::newRow("25 MHz") << 2400.0 << 25.0 << "Capture"
                                << "SH" << 4 << VRT_IFDATA_I14Q14;
        QTest::newRow("20 MHz") << 2400.0 << 20.0 << "Capture"
                                << "SH" << 4 << VRT_IFDATA_I14Q14;
        QTest::newRow("10 MHz") << 2400.0 << 10.0 << "Capture"
                                << "SH" << 8 << VRT_IFDATA_I14Q14;
        QTest::newRow("5 MHz") << 2400.0 << 5.0 << "Capture"
                               << "SH" << 16 << VRT_IFDATA_I14Q14;
        QTest::newRow("2 MHz") << 2400.0 << 2.0 << "Capture"
                               << "SH" << 32 << VRT_IFDATA_I14Q14;
        QTest::newRow("1 MHz") << 2400.0 << 1.0 << "Capture"
                               << "SH" << 64 << VRT_IFDATA_I14Q14;
        QTest::newRow("0.5 MHz") << 2400.0 << 0.5 << "Capture"
                                 << "SH" << 128 << VRT_IFDATA_I14Q14;
        QTest::newRow("0.3 MHz") << 2400.0 << 0.3 << "Capture"
                                 << "SH" << 256 << VRT_IFDATA_I14Q14;
        QTest::newRow("100.001 kHz") << 2400.0 << 0.100001 << "Capture"
                                     << "SH" << 512 << VRT_IFDATA_I14Q14;
        // At 100 kHz the front end itself changes to HDR, with no decimation and 24-bit data. One
        // hertz more still gives SH with decimation 512.
        QTest::newRow("100 kHz") << 2400.0 << 0.1 << "Capture"
                                 << "HDR" << 1 << VRT_IFDATA_I24;
    }
    void decision_table() {
        QFETCH(double, start_mhz);
        QFETCH(double, span_mhz);
        QFETCH(QString, capture);
        QFETCH(QString, rfe);
        QFETCH(int, decimation);
        QFETCH(QString, format);
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        c.set_pause_capture_mode();
        // The table is in MHz, the controller works in Hz.
        set_window(c, start_mhz * 1e6, span_mhz * 1e6);
        const auto modes = c.automode()->get_auto_modes();
        // The check must come before the result is dereferenced, since an empty optional holds no
        // modes.
        QVERIFY(modes.has_value());
        QCOMPARE(modes->capturemode, capture);
        QCOMPARE(modes->rfemode, rfe);
        QCOMPARE(modes->decimation, decimation);
        QCOMPARE(modes->data_format, format);
    }

    void no_decision_without_a_window() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        // The span is written straight into the state, because a window set through apply_settings
        // would come with matching edges. A zero span must give no decision rather than fall into
        // the narrowest row.
        c.state()->set("span", 0.0);
        QVERIFY(!c.automode()->get_auto_modes().has_value());
    }

    void switches_only_between_rows_and_not_on_the_first_decision() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        c.set_pause_capture_mode();
        ConsoleCapture console;
        SignalLog log(&c);

        set_window(c, 2400e6, 20e6); // first decision: recorded only
        QVERIFY(pass_timers(120));
        // The decision is Capture with decimation 4, yet the state stays in Sweep: the first
        // decision only gives later ones something to be compared with.
        QCOMPARE(c.automode()->auto_decimation(), 4);
        QCOMPARE(c.state()->capturemode(), QStringLiteral("Sweep"));

        // 15 MHz and 20 MHz both ask for decimation 4, so the decision does not change and nothing
        // is switched, even though the state still differs from it.
        set_window(c, 2400e6, 15e6); // same row
        QVERIFY(pass_timers(120));
        QCOMPARE(c.state()->capturemode(), QStringLiteral("Sweep"));

        log.clear();
        set_window(c, 2400e6, 10e6);                           // next row: decimation 8
        QVERIFY(log.of("state_change:capturemode").isEmpty()); // scheduled, not at once
        QTRY_COMPARE(c.state()->capturemode(), QStringLiteral("Capture"));
        QCOMPARE(c.state()->get_decimation(), 8);
        // Mode and decimation arrive in a single broadcast, so a listener never sees the new mode
        // together with the old decimation.
        QCOMPARE(log.of("state_change:capturemode"),
                 QStringList{"state_change:capturemode,decimation"});
        // The front end was already "SH": its request changes nothing.
        QVERIFY(console.lines.contains("APPLY DEVICE SETTINGS HAD NO CHANGES"));

        log.clear();
        set_window(c, 2400e6, 50e3); // narrow: HDR, front end 5 ms before the capture mode
        // Each QTRY runs the event loop until its value appears, so both delayed steps have
        // happened before the log is read.
        QTRY_COMPARE(c.state()->rfe_mode(), QStringLiteral("HDR"));
        QTRY_COMPARE(c.state()->get_decimation(), 1);
        const QStringList changes = log.of("state_change:");
        const int rfe_at = changes.indexOf("state_change:device_settings.rfe_mode");
        const int mode_at = changes.indexOf("state_change:capturemode,decimation");
        // indexOf() gives -1 for a missing entry. Without this check the order test below would
        // pass even if the front end had never been changed.
        QVERIFY(rfe_at >= 0);
        QVERIFY(mode_at > rfe_at);
        QVERIFY(c.full_reconfigure);
    }

    void no_decision_during_playback() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        set_window(c, 2400e6, 20e6);
        c.apply_settings({{"playback", true}});
        // A live window of 5 MHz would be recorded as decimation 16. During playback the record
        // has to stay at the 4 from the first window.
        set_window(c, 2400e6, 5e6);
        QVERIFY(pass_timers(120));
        QCOMPARE(c.automode()->auto_decimation(), 4);
        QCOMPARE(c.state()->capturemode(), QStringLiteral("Sweep"));
    }

    void force_mode_sets_the_menu_windows_data() {
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("rfe");
        QTest::addColumn<double>("span");
        // The sweep covers the full range from 9 kHz to 8 GHz. The two captures use the widest
        // spans their front ends get in the decision table, 40 MHz and 100 kHz.
        QTest::newRow("sweep") << "Sweep"
                               << "SH" << 8000000000.0 - 9000.0;
        QTest::newRow("capture SH") << "Capture"
                                    << "SH" << 40000000.0;
        QTest::newRow("capture HDR") << "Capture"
                                     << "HDR" << 100000.0;
    }
    void force_mode_sets_the_menu_windows() {
        QFETCH(QString, capture);
        QFETCH(QString, rfe);
        QFETCH(double, span);
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        c.set_pause_capture_mode();
        c.automode()->force_mode(c.dut(), capture, rfe);
        // The middle of the full range, 4000004500 Hz, which is expected for all three modes.
        const double center = 9000.0 + (8000000000.0 - 9000.0) / 2.0;
        QCOMPARE(c.state()->center(), center);
        QCOMPARE(c.state()->span(), span);
        QCOMPARE(c.state()->fstart(), center - span / 2);
        QCOMPARE(c.state()->device_setting("freq").toDouble(), center);
        // The forced pair is also kept as the automatic mode's own decision, so the two do not
        // disagree afterwards.
        QCOMPARE(c.automode()->auto_capture(), capture);
        QCOMPARE(c.automode()->auto_rfemode(), rfe);
    }

    void shift_center_to_a_free_frequency() {
        SpecAController c(nullptr, nullptr);
        FakeDialogs dialogs;
        c.set_dialogs(&dialogs);
        attach_bare(c);
        c.set_pause_capture_mode();
        set_window(c, 2400e6, 20e6);
        SignalLog log(&c);
        c.automode()->shift_center_to(1.0e9);
        QCOMPARE(c.state()->center(), 1.0e9);
        QCOMPARE(c.state()->span(), 20e6);
        // The span is kept and the edges move with the centre: 1 GHz less half of 20 MHz is 0.99
        // GHz.
        QCOMPARE(c.state()->fstart(), 0.99e9);
        QCOMPARE(c.state()->device_setting("freq").toDouble(), 1.0e9);
        // The window is broadcast first and the analyzer's tuning second, each exactly once.
        QCOMPARE(log.of("state_change"), (QStringList{"state_change:center,span,fstart,fstop",
                                                      "state_change:device_settings.freq"}));
        // A warning would appear only after 100 ms, so its absence means something only after
        // waiting longer than that.
        QVERIFY(pass_timers(150));
        QVERIFY(dialogs.boxes.isEmpty());
        // The same centre again changes nothing.
        log.clear();
        c.automode()->shift_center_to(1.0e9);
        // Not a single broadcast of any kind is allowed, so listeners are not made to redo work
        // for an unchanged window.
        QVERIFY(log.entries.isEmpty());
    }

    void shift_center_to_below_the_range_warns_and_narrows() {
        SpecAController c(nullptr, nullptr);
        FakeDialogs dialogs;
        c.set_dialogs(&dialogs);
        attach_bare(c);
        c.set_pause_capture_mode();
        set_window(c, 100e6, 20e6);
        const double centermin = c.state()->centermin(); // 9 kHz + 25 kHz
        // The request is 24 kHz, which would leave only 15 kHz down to the lowest start of 9 kHz,
        // less than half the minimum span. The centre is therefore held at 34 kHz.
        c.automode()->shift_center_to(centermin - 10e3);
        QCOMPARE(c.state()->center(), centermin);
        QCOMPARE(c.state()->fstart(), c.state()->fstartmin());
        // The span shrinks from 20 MHz to the minimum of 50 kHz, giving a window from 9 kHz to 59
        // kHz.
        QCOMPARE(c.state()->span(), 50000.0);
        QCOMPARE(c.state()->fstop(), c.state()->fstartmin() + 50000.0);
        QVERIFY(dialogs.boxes.isEmpty()); // shown 100 ms later
        QTRY_COMPARE(dialogs.boxes,
                     QStringList{"warning|Information|Marker cannot be centered as the desired "
                                 "frequency is too close to the edge of the device's range and "
                                 "the minimum span is 50kHz ..."});
    }

    void center_change_keeps_the_span_inside_the_range() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        c.set_pause_capture_mode();
        // The window runs from 7900 to 7940 MHz, so it starts out clear of the upper end at 8 GHz.
        set_window(c, 7900e6, 40e6);
        const auto w = c.automode()->center_change(7990e6);
        QVERIFY(w.has_value());
        QCOMPARE(w->stop, c.state()->fstopmax());
        // Around 7990 MHz only 10 MHz are left up to the range's end, so the span is halved to 20
        // MHz to keep the requested centre in the middle.
        QCOMPARE(w->span, 20e6);
        QCOMPARE(w->start, 7980e6);
        // An unchanged centre gives no window at all, which tells the caller that there is nothing
        // to apply.
        QVERIFY(!c.automode()->center_change(c.state()->center()).has_value());
    }
};

// Returns what qExec reports: zero when every test passed, otherwise non-zero.
int run_automode_tests(int argc, char** argv) {
    TestAutoMode t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_automode.moc"

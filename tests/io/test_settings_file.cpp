/*
 * Checks the text form in which a controller's state and option stores are saved, what a load
 * restores from it, and which files a load refuses. The tests save or hand-write a file, load it
 * into the same or a second controller, and compare stores, broadcasts and warnings. Some types
 * change on their way through the text, so helpers first bring two stores to a common form and
 * then list their differences as readable text. A refused file has to leave stores and broadcasts
 * untouched, which is checked by rendering the settings before and after.
 */
#include "io_tests.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "core/util.h"
#include "io/recording_session.h"
#include "io/settings_file.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Whole numbers inside groups come back as floats; compare stores with that in mind.
QVariant floats_in_groups(const QVariant& v) {
    // Goes down through nested groups and lists. The group (0, 0, 255) becomes (0.0, 0.0, 255.0),
    // while a whole number standing alone or directly in a list, as in [0, 0], stays whole,
    // because the change of type happens inside groups.
    if (values::kind_of(v) == values::Kind::Group) {
        // A copy is changed and returned, so the store the value came from stays as it was.
        Group g = v.value<Group>();
        for (QVariant& item : g.items)
            item = values::kind_of(item) == values::Kind::Whole ? QVariant(item.toDouble())
                                                                : floats_in_groups(item);
        return QVariant::fromValue(g);
    }
    if (values::kind_of(v) == values::Kind::List) {
        QVariantList list = v.toList();
        for (QVariant& item : list)
            item = floats_in_groups(item);
        return list;
    }
    return v;
}

// Prepares a store for differences: the keys in `skip` are left out and the remaining values are
// converted. Both sides of a comparison need the same treatment, or a skipped key would be
// reported as present on one side.
OptionMap normalised(const OptionMap& map, const QStringList& skip = {}) {
    OptionMap out;
    for (const auto& e : map)
        if (!skip.contains(e.first))
            out.insert(e.first, floats_in_groups(e.second));
    return out;
}

// An option that is absent, in the file and in the loading store alike, reads back as the text
// "None".
OptionMap absent_as_none(OptionMap map) {
    // `map` was passed by value, so the controller's own store is not touched.
    for (auto& entry : map)
        if (!entry.second.isValid())
            entry.second = QStringLiteral("None");
    return map;
}

// Two passes are needed: the first finds keys of `a` that are missing or different in `b`, the
// second finds keys that `b` has in addition. An empty list means the stores agree.
QStringList differences(const OptionMap& a, const OptionMap& b) {
    QStringList out;
    for (const auto& e : a)
        if (!b.contains(e.first) || b.value(e.first) != e.second)
            out << QStringLiteral("%1: %2 vs %3")
                       .arg(e.first, format_config_value(e.second),
                            format_config_value(b.value(e.first)));
    for (const auto& e : b)
        if (!a.contains(e.first))
            out << QStringLiteral("%1 only in the second").arg(e.first);
    return out;
}

// QVERIFY2 returns from the function it stands in, so this is a macro: a failure then ends the
// test itself and not just a helper. The argument is evaluated once, and the loop makes the whole
// act as a single statement.
#define expect_same(list)                                                                          \
    do {                                                                                           \
        const QStringList found = list;                                                            \
        QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));                                   \
    } while (false)

// Counts every broadcast of a controller.
struct BroadcastCounter {
    // Counting starts here, so changes made to the controller before the counter is built are not
    // included. Eight settings signals are watched; device_change and capture_receive are not
    // among them.
    explicit BroadcastCounter(SpecAController* c)
        : state(c, &SpecAController::state_change), options(c, &SpecAController::options_change),
          plot(c, &SpecAController::plot_change), window(c, &SpecAController::window_change),
          marker(c, &SpecAController::marker_change), trace(c, &SpecAController::trace_change),
          app(c, &SpecAController::app_change), tab(c, &SpecAController::tab_change) {}
    // Zero means that none of the eight signals was sent, which is how a refused load is
    // recognised.
    int total() const {
        return state.count() + options.count() + plot.count() + window.count() + marker.count() +
               trace.count() + app.count() + tab.count();
    }
    QSignalSpy state, options, plot, window, marker, trace, app, tab;
};

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init() {
        // The new controller has default values, which layout compares literally and the reload
        // tests rely on.
        m_controller = std::make_unique<SpecAController>(nullptr, nullptr);
        m_controller->set_dialogs(&m_dialogs);
        RecordingSession::install(m_controller.get());
        m_dialogs.warnings.clear();
    }
    void cleanup() { m_controller.reset(); }

    void layout() {
        const QString path = m_dir.filePath("layout.config");
        QVERIFY(m_controller->save_settings(path));
        const QString text = QString::fromUtf8(read_bytes(path));

        // The defaults span 9 kHz to 8 GHz: 8000000000 - 9000 = 7999991000 for the span, and the
        // middle is 4000004500. Floats keep a ".0" when written, so that they read back as floats.
        QVERIFY(text.startsWith("[device_options]\ncapturemode = Sweep\ncenter = 4000004500.0\n"
                                "centermin = 34000.0\ncentermax = 7999975000.0\n"
                                "span = 7999991000.0\n"));
        // fstart and fstop of this section are the trigger's window, not the analyzer's.
        QVERIFY(text.contains("pll_reference = INT\ntype = NONE\nfstart = 9000\n"
                              "fstop = 8000000000\namplitude = -100.0\nrfe_mode = SH\n"));
        // Booleans are written as True and False, an absent value as None.
        QVERIFY(text.contains("recording = False\ntrack = None\n"));
        // Keys are written in lower case, so this one no longer matches the state's
        // expectedIQformat, and a load leaves that entry alone.
        QVERIFY(text.contains("\nexpectediqformat = "));
        // Square brackets hold lists and round ones hold groups, which may be nested, as in the
        // gradient stops below. The two must stay distinct for a load to rebuild the right type.
        QVERIFY(text.contains("\nrbw_values = [30.0, 100.0, 300.0, 488.281]\n"));
        QVERIFY(text.contains("\npersist_ticks = [(0.0, (0, 0, 0, 255)), (0.15, (0, 0, 255, "
                              "255)), (0.33, "));
        QVERIFY(text.contains("\nmouse_label_color = (255, 84, 0, 200)\n"));
        QVERIFY(text.contains("\nx_range = [0, 0]\n"));
        QVERIFY(text.contains("\noccupied_perc = 99.99999\n"));
        // Marker and trace keys are the index, a dash and the option. Index -1 holds options that
        // belong to no single marker or trace. It comes last among the markers and first among the
        // traces.
        QVERIFY(text.contains("\n[marker_options]\n0-enabled = False\n0-freq = 2450000000.0\n"));
        QVERIFY(text.contains("\n11-unit = MHz\n11-function = Off\n11-function_span = 100000.0\n"
                              "11-ndb = 3.0\n11-function_value = None\n-1-show_table = False\n"));
        QVERIFY(text.contains("\n[trace_options]\n-1-average_on = False\n-1-average = 100.0\n"
                              "0-color = (221, 213, 51)\n"));
        QVERIFY(text.contains("\n0-clear = None\n"));
        // Each section ends with a blank line, the last one too.
        QVERIFY(text.endsWith("5-clear = None\n\n"));

        // Collects the section names in file order by stripping the brackets. Entry lines begin
        // with their key, so a list value cannot be mistaken for a section.
        QStringList sections;
        for (const QString& line : text.split('\n'))
            if (line.startsWith('['))
                sections << line.mid(1, line.size() - 2);
        QCOMPARE(sections, SettingsFile::SECTIONS());
        QVERIFY(text.contains("\n\n[plot_options]\n"));
    }

    // Save, then load into a fresh controller: the state and every store come back.
    void round_trip_reproduces_everything() {
        SpecAController& c = *m_controller;
        // The four numbers agree with each other: 2450 MHz plus and minus half of 40 MHz gives
        // 2430 and 2470 MHz.
        c.apply_settings({{"center", 2450000000.0},
                          {"span", 40000000.0},
                          {"fstart", 2430000000.0},
                          {"fstop", 2470000000.0},
                          {"capturemode", "Capture"}});
        c.apply_device_settings({{"attenuator", 10}});
        c.apply_marker_options(3, {"enabled", "freq"}, {true, 2412345678.5});
        // Index -1 stores which marker is selected; the marker options proper went to index 3
        // above.
        c.apply_marker_options(-1, {"selected_marker"}, {3});
        c.apply_trace_options(
            0, {"color", "mode"},
            {values::group({values::whole(1), values::whole(2), values::whole(3)}), "Max Hold"});
        c.apply_trace_options(-1, {"average"}, {25.0});
        // A value as small as 1e-05 forces the exponent form, whose exact spelling is checked
        // after the save.
        c.apply_plot_options({{"ref_level", -33.25}, {"db_div", 1e-05}, {"detector", "Sample"}});
        // Forty gradient stops make one very long line, which must be neither wrapped nor cut.
        // Stop 10, for example, is (0.25, (10, 20, 245, 255)).
        QVariantList long_gradient;
        for (int i = 0; i < 40; ++i)
            long_gradient << values::group(
                {i / 40.0, values::group({values::whole(i), values::whole(2 * i),
                                          values::whole(255 - i), values::whole(255)})});
        c.apply_plot_options({{"waterfall_ticks", long_gradient}});
        // The directory contains characters that ini-style readers may take for a comment or a
        // placeholder; here they belong to the value.
        c.apply_app_options({{"directory", "/data/a ;b %c #d"}, {"fstep", 1e16}});
        // A rectangle has no type of its own in the file. It is written like a group of four
        // numbers and comes back as plain text, which the expected store below allows for.
        c.apply_app_options({{"click_location", QRect(10, 20, 300, 40)}});
        c.apply_window_options({{"trigger_control", true}});
        c.apply_options({{"waterfall_plot", true}});

        const QString path = m_dir.filePath("round.config");
        QVERIFY(c.save_settings(path));
        QVERIFY(read_bytes(path).contains("\nfstep = 1e+16\n"));
        QVERIFY(read_bytes(path).contains("\ndb_div = 1e-05\n"));

        SpecAController fresh(nullptr, nullptr);
        // Sharing the fake dialogs lets the check after the load see a warning raised by the
        // second controller.
        fresh.set_dialogs(&m_dialogs);
        RecordingSession::install(&fresh);
        QVERIFY(fresh.load_settings(path));
        QVERIFY(m_dialogs.warnings.isEmpty());

        OptionMap before = c.state()->to_json_object();
        OptionMap after = fresh.state()->to_json_object();
        // Not taken from the file: the GPS position and the data format (its key is written in
        // lower case) stay what the loading session had.
        const QStringList state_differences =
            differences(normalised(before, {"geolocation", "expectedIQformat"}),
                        normalised(after, {"geolocation", "expectedIQformat"}));
        QVERIFY2(state_differences.isEmpty(), qPrintable(state_differences.join("; ")));
        // Centre and span decide the window after a load: 2450 MHz less half of the 40 MHz span is
        // 2430 MHz.
        QCOMPARE(fresh.state()->fstart(), 2450000000.0 - 20000000.0);

        // "config" is skipped on the loaded side alone, since the load adds it there; the next
        // check requires it to be true.
        expect_same(
            differences(normalised(c.plot_options(), {"vbw", "vbw_ratio_filtered"}),
                        normalised(fresh.plot_options(), {"vbw", "vbw_ratio_filtered", "config"})));
        QCOMPARE(fresh.plot_options().value("config"), QVariant(true));
        // The expected store is built from the saved one and then corrected for what a load
        // changes. The active control is put in after the conversion to "None", because it must
        // come back as truly absent and not as text.
        OptionMap app_expected = absent_as_none(c.app_options());
        // Always cleared while a file loads.
        app_expected.insert("active_num_control", QVariant());
        app_expected.insert("click_location", QStringLiteral("(10, 20, 300, 40)"));
        expect_same(differences(app_expected, fresh.app_options()));
        expect_same(differences(c.window_options(), fresh.window_options()));
        expect_same(differences(c.get_options(), fresh.get_options()));
        // Goes through all indices including -1. Absent marker values are turned into "None"
        // first; the trace stores below are compared without that step.
        for (int m : c.marker_options().keys())
            expect_same(differences(normalised(absent_as_none(c.marker_options().value(m))),
                                    normalised(fresh.marker_options().value(m))));
        for (int t : c.trace_options().keys())
            expect_same(differences(normalised(c.trace_options().value(t)),
                                    normalised(fresh.trace_options().value(t))));
        // Colours written as whole numbers read back as floats.
        const Group color = fresh.trace_options().value(0).value("color").value<Group>();
        // Stored as whole 1, 2, 3 above; at(0) shows the changed type and number(2) the unchanged
        // third component.
        QCOMPARE(color.at(0).typeId(), QMetaType::Double);
        QCOMPARE(color.number(2), 3.0);
    }

    // Nothing changed between a save and a load: the state change lists no key.
    void reload_lists_no_changed_state_keys() {
        const QString path = m_dir.filePath("same.config");
        QVERIFY(m_controller->save_settings(path));
        // Built after the save, so just the load is counted.
        BroadcastCounter spies(m_controller.get());
        QVERIFY(m_controller->load_settings(path));
        QCOMPARE(spies.state.count(), 1);
        // Argument 1 of state_change lists the changed keys. The signal is still sent once, with
        // an empty list.
        QCOMPARE(spies.state.at(0).at(1).toStringList(), QStringList());
        // One broadcast per stored index even though nothing changed: -1 and 0 to 5 make 7 for the
        // traces, -1 and 0 to 11 make 13 for the markers.
        QCOMPARE(spies.trace.count(), 7);
        QCOMPARE(spies.marker.count(), 13);
        QCOMPARE(spies.options.count(), 1);
        QVERIFY(!m_controller->is_loading_config());
    }

    void hand_written_file_loads() {
        const QString path = m_dir.filePath("hand.config");
        // Mixes usable entries with ones a load must pass over: a comment line, an unknown device
        // key, an unknown marker option, a marker index that is no number and a section of an
        // unknown name. None of them may make the load fail.
        QVERIFY(write_bytes(path, "; written by hand\n"
                                  "[device_options]\n"
                                  "center = 100000000\n"
                                  "span = 2e6\n"
                                  "rfe_mode = DD\n"
                                  "type = LEVEL\n"
                                  "unknown_key = 5\n"
                                  "latitude = 45.0\n"
                                  "\n"
                                  "[marker_options]\n"
                                  "-1-selected_marker = 3\n"
                                  "3-freq = 2400000000.0\n"
                                  "3-nonsense = 1\n"
                                  "x-freq = 1\n"
                                  "\n"
                                  "[trace_options]\n"
                                  "0-color = (1, 2, 3)\n"
                                  "\n"
                                  "[tab_options]\n"
                                  "selected_marker_tab = Search\n"
                                  "[other]\n"
                                  "a = b\n"));
        // Both snapshots are taken before the load, so that what the file lacks can be compared
        // with the values from before.
        const OptionMap before_settings = m_controller->state()->device_settings();
        const OptionMap before_state = m_controller->state()->entries();
        BroadcastCounter spies(m_controller.get());
        QVERIFY(m_controller->load_settings(path));
        const SpecAStatePtr s = m_controller->state();
        // A whole number and an exponent are both accepted for a frequency. 100 MHz with a span of
        // 2 MHz gives a window from 99 to 101 MHz, although the file names neither edge.
        QCOMPARE(s->center(), 100000000.0);
        QCOMPARE(s->fstart(), 99000000.0);
        QCOMPARE(s->fstop(), 101000000.0);
        QCOMPARE(s->rfe_mode(), QStringLiteral("DD"));
        QCOMPARE(s->trigger_type(), QStringLiteral("LEVEL"));
        // Device settings the file lacks keep their values.
        const OptionMap ds = s->device_settings();
        // An unchanged size shows that unknown_key was not added to the settings.
        QCOMPARE(ds.size(), before_settings.size());
        QCOMPARE(ds.value("iq_output_path").toString(), QStringLiteral("DIGITIZER"));
        QCOMPARE(ds.value("attenuator"), before_settings.value("attenuator"));
        // The trigger is a map inside the device settings. Setting just its type must not drop its
        // other entries.
        const OptionMap trigger = ds.value("trigger").value<OptionMap>();
        QCOMPARE(trigger.size(), before_settings.value("trigger").value<OptionMap>().size());
        QCOMPARE(trigger.value("amplitude"),
                 before_settings.value("trigger").value<OptionMap>().value("amplitude"));
        // A load keeps every key the file does not hold (the file's GPS entries are ignored).
        for (const char* kept : {"capturemode", "geolocation", "expectedIQformat", "rbw"})
            QCOMPARE(s->get(kept), before_state.value(kept));
        // Outside a group a whole number stays whole, unlike the colour components compared below.
        QCOMPARE(m_controller->marker_options().value(-1).value("selected_marker"),
                 QVariant(qlonglong(3)));
        QCOMPARE(m_controller->marker_options().value(3).value("freq").toDouble(), 2400000000.0);
        QCOMPARE(m_controller->trace_options().value(0).value("color"),
                 values::group({1.0, 2.0, 3.0}));
        // The file asks for "Search", but the tab section is not applied on a load: the store
        // keeps "Mkr" and no tab broadcast is sent.
        QCOMPARE(m_controller->tab_options().value("selected_marker_tab").toString(),
                 QStringLiteral("Mkr"));
        QCOMPARE(spies.tab.count(), 0);
    }

    // A file that would not load completely is refused whole and changes nothing.
    void damaged_files_change_nothing_data() {
        // The second column is a piece of the warning that names the cause, in many rows the
        // offending entry itself.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("reason");
        const QByteArray window = "[device_options]\ncenter = 1e9\nspan = 1e6\n";
        QTest::newRow("no center")
            << QByteArray("[device_options]\nspan = 1e6\n") << "no usable center and span";
        QTest::newRow("span not a number")
            << QByteArray("[device_options]\ncenter = 1e9\nspan = wide\n") << "span = wide";
        QTest::newRow("center None") << QByteArray("[device_options]\ncenter = None\nspan = 1\n")
                                     << "no usable center and span";
        QTest::newRow("no device section")
            << QByteArray("[plot_options]\nref_level = -20.0\n") << "no usable center and span";
        QTest::newRow("plot value") << window + "[plot_options]\nref_level = high\n"
                                    << "[plot_options] ref_level = high";
        QTest::newRow("marker value") << window + "[marker_options]\n3-freq = here\n"
                                      << "3-freq = here";
        QTest::newRow("trace group") << window + "[trace_options]\n0-color = (a, b)\n"
                                     << "0-color = (a, b)";
        QTest::newRow("broken list") << window + "[plot_options]\nx_range = [1, 2\n"
                                     << "x_range = [1, 2";
        // No new section is opened, so this entry still belongs to [device_options].
        QTest::newRow("device setting") << window + "attenuator = lots\n"
                                        << "attenuator = lots";
        QTest::newRow("not an entry") << window + "this line is no entry\n"
                                      << "line 4";
        QTest::newRow("entry before any section")
            << "center = 1\n" + window << "before any section";
        // The length is given because the data begins with a zero byte, at which a plain C string
        // would end: three control bytes and four letters make 7.
        QTest::newRow("binary") << window + QByteArray("\0\x01\x02junk", 7) << "binary";
        QTest::newRow("span 0") << QByteArray("[device_options]\ncenter = 1e9\nspan = 0\n")
                                << "not positive";
        QTest::newRow("negative span")
            << QByteArray("[device_options]\ncenter = 1e9\nspan = -2e6\n") << "not positive";
        // Half of 1.999 MHz is 999.5 kHz, so the window would start at 500 Hz, although the centre
        // itself is in range.
        QTest::newRow("window below 9 kHz")
            << QByteArray("[device_options]\ncenter = 1e6\nspan = 1.999e6\n") << "below 9 kHz";
        // The upper edge would be 7.99 GHz + 50 MHz = 8.04 GHz, past the 8 GHz end of the default
        // range.
        QTest::newRow("window above the top")
            << QByteArray("[device_options]\ncenter = 7.99e9\nspan = 1e8\n") << "outside";
        // The window of 999.5 to 1000.5 MHz would be accepted with the default limits, but the
        // same file moves the lower limit up to 2 GHz.
        QTest::newRow("window outside the file's own limits")
            << QByteArray("[device_options]\ncenter = 1e9\nspan = 1e6\nfstartmin = 2e9\n")
            << "outside";
    }
    void damaged_files_change_nothing() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, reason);
        const QString path = m_dir.filePath("damaged.config");
        QVERIFY(write_bytes(path, contents));
        // The rendered text covers the saved sections at once, so comparing it before and after
        // finds a partial change in any of them.
        const QByteArray before = SettingsFile::render(*m_controller);
        BroadcastCounter spies(m_controller.get());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not loaded"));
        QVERIFY(!m_controller->load_settings(path));
        QCOMPARE(spies.total(), 0);
        QCOMPARE(SettingsFile::render(*m_controller), before);
        // The loading flag must not stay set after a refusal.
        QVERIFY(!m_controller->is_loading_config());
        QCOMPARE(m_dialogs.warnings.size(), 1);
        QCOMPARE(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 0, 0),
                 QStringLiteral("Load Settings"));
        // The warning has to name the cause, not just say that the load failed.
        QVERIFY2(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 1).contains(reason),
                 qPrintable(m_dialogs.warnings.at(0).section(QLatin1Char('|'), 1)));
    }

    void unreadable_and_unwritable_paths() {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not loaded"));
        // A missing file is refused like a damaged one: false is returned and a warning shown.
        QVERIFY(!m_controller->load_settings(m_dir.filePath("absent.config")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot write"));
        QVERIFY(!m_controller->save_settings(m_dir.filePath("no/such/folder/x.config")));
        // One warning for each of the two failures; index 1 is the one from the save.
        QCOMPARE(m_dialogs.warnings.size(), 2);
        QCOMPARE(m_dialogs.warnings.at(1).section(QLatin1Char('|'), 0, 0),
                 QStringLiteral("Save Settings"));
    }

    // A text with a line break is stored on one line so it cannot forge entries.
    void line_breaks_stay_inside_the_value() {
        // Written out unchanged, this directory would open a second [device_options] section and
        // set the centre to 5.
        m_controller->apply_app_options({{"directory", "a\n[device_options]\ncenter = 5"}});
        const QString path = m_dir.filePath("breaks.config");
        QVERIFY(m_controller->save_settings(path));
        SpecAController fresh(nullptr, nullptr);
        RecordingSession::install(&fresh);
        QVERIFY(fresh.load_settings(path));
        // Each line break has become a space, so the text does not come back exactly as it was
        // set.
        QCOMPARE(fresh.app_options().value("directory").toString(),
                 QStringLiteral("a [device_options] center = 5"));
        // The centre is that of the saving controller, so the text after the line break was not
        // read as an entry.
        QCOMPARE(fresh.state()->center(), m_controller->state()->center());
    }

private:
    QTemporaryDir m_dir;
    // Declared before the controller that points to it, so it is destroyed after it. It outlives
    // the single tests, which is why init clears its warnings.
    FakeDialogs m_dialogs;
    std::unique_ptr<SpecAController> m_controller;
};

// Has the same form as run_playback_tests, so a caller can run both and combine their results; 0
// means that no test failed.
int run_settings_file_tests(int argc, char** argv) {
    TestSettingsFile t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_settings_file.moc"

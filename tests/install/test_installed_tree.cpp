// The program as a user installs it: `cmake --install` into a temporary prefix, then the
// installed programs run from there, the installed program finds its files under the prefix,
// and the desktop metadata and manual pages pass their checks.

#include "install_tests.h"

#include "core/program_folders.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A sanitized build keeps debug information for its reports, and that names its build folder.
#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This branch serves a compiler that lacks the macro tested above but offers __has_feature. The
// feature test needs its own nested #if, because a preprocessor without __has_feature could not
// parse the call inside the same condition.
#define SANITIZED_BUILD 1
#endif
#endif

namespace {

// Result of one child process. The status stays -1 unless the program exits by itself, so a failed
// start, a timeout and a crash all fail a check for 0. After a failed start or a timeout, err
// holds run()'s own message instead of the program's output.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs a program to its end and blocks meanwhile without turning the test's event loop. The
// timeout counts separately for starting and for finishing, so a call can take about twice that
// long.
Run run(const QString& program, const QStringList& args, int timeout_ms = 120000) {
    Run r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits the rest of the environment, PATH included; insert() replaces a value the
    // user's shell may have set. The environment has to be in place before start().
    env.insert("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(timeout_ms)) {
        r.err = program + ": " + p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        // kill() only sends the request, so this second wait lets the process end before the
        // QProcess object is destroyed.
        p.waitForFinished();
        r.err = program + ": did not finish";
        return r;
    }
    // exitCode() means something only after a normal exit; a crashed program keeps the -1.
    if (p.exitStatus() == QProcess::NormalExit)
        r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err += QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A value from the build's CMakeCache.txt ("NAME:TYPE=value").
QString cache_value(const QString& cache, const QString& name) {
    // An unreadable file, a missing entry and an entry without a value all come back as an empty
    // string, which initTestCase rejects.
    QFile file(cache);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // The anchor and the colon make the whole name match, so CMAKE_COMMAND does not pick up a
    // longer name that contains it. The line "CMAKE_COMMAND:INTERNAL=/usr/bin/cmake" yields
    // "/usr/bin/cmake".
    const QRegularExpression entry("^" + QRegularExpression::escape(name) + ":[A-Z]+=(.*)$");
    while (!file.atEnd()) {
        const QRegularExpressionMatch m = entry.match(QString::fromUtf8(file.readLine()).trimmed());
        if (m.hasMatch())
            return m.captured(1);
    }
    return {};
}

// The options a --help text lists: the lines that start with an option, up to its description.
QStringList help_options(const QString& help) {
    QSet<QString> found;
    // A listed option is indented and begins with a dash; two spaces in a row, or the line's end,
    // close it. From "  -p, --play FILE  Play as -x does" this keeps "-p, --play FILE", so the -x
    // in the description is not counted.
    const QRegularExpression option_line("^\\s+(-\\S.*?)(?:\\s{2,}|$)");
    // A dash counts only at the start or after a space, comma, bracket or bar, which leaves
    // hyphens inside words alone. The name ends at the first character that is neither a lowercase
    // letter nor a hyphen: "--gain=DB" gives "--gain".
    const QRegularExpression option("(?:^|[\\s,\\[|])(--?[a-z][a-z-]*)");
    for (const QString& line : help.split('\n')) {
        const QRegularExpressionMatch head = option_line.match(line);
        if (!head.hasMatch())
            continue;
        auto it = option.globalMatch(head.captured(1));
        while (it.hasNext())
            found.insert(it.next().captured(1));
    }
    // A QSet has no fixed order; sorting lets the caller compare this list directly with the one
    // from man_options().
    QStringList list = found.values();
    list.sort();
    return list;
}

// The options a manual page documents: the tags of the paragraphs in its OPTIONS section.
QStringList man_options(QString page) {
    // Strips the roff markup first, so that the pattern below sees plain option names:
    // "\fB\-\-help\fR" becomes "\fB--help\fR" and then "--help".
    page.replace("\\-", "-");
    page.remove(QRegularExpression("\\\\f[BIRP]"));
    QSet<QString> found;
    const QRegularExpression option("(?:^|[\\s\"])(--?[a-z][a-z-]*)");
    bool in_options = false;
    bool tag_next = false;
    for (const QString& line : page.split('\n')) {
        // Each section heading sets the flag anew, so the heading after OPTIONS ends the search.
        if (line.startsWith(".SH")) {
            in_options = line.contains("OPTIONS");
            continue;
        }
        if (!in_options)
            continue;
        // In roff the tag of a .TP paragraph stands on the line after the macro, so the macro line
        // only announces it.
        if (line.startsWith(".TP")) {
            tag_next = true;
            continue;
        }
        if (tag_next) {
            auto it = option.globalMatch(line);
            while (it.hasNext())
                found.insert(it.next().captured(1));
        }
        // Only the one line after .TP is searched; options mentioned in the description below it
        // do not count as documented.
        tag_next = false;
    }
    QStringList list = found.values();
    list.sort();
    return list;
}

// A name added here must be installed in bin, free of build paths, and come with a compressed
// manual page that agrees with its --help. The rows of the help test are written out by hand and
// need their own entry.
const QStringList PROGRAMS{"vantra-gui", "nrx-sim", "nrx-cli", "vantra-demod"};
// Each of these must be installed under share/vantra and also load as an image.
const QStringList IMAGES{"solvane_logo.png", "solvane_icon.png", "crosshair.png", "zoom-icon.png",
                         "folder.png"};
// The desktop entry, the icon and the metainfo file all take their file names from this id.
const QString APP_ID = "org.vantra.Vantra";

} // namespace

// initTestCase installs the build once, and the other slots work on that one prefix in the order
// they are declared. Qt Test skips them all if initTestCase fails. A slot ending in _data supplies
// the rows for the slot of the same name without the ending.
class TestInstalledTree : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _prefix;
    // The parent of the folder holding the test executable, with ".." resolved. The cleaned form
    // matters: the search through the program files looks for this exact text, and a path such as
    // "/work/build/bin/.." would not turn up there.
    QString _build;
    QString _source;

    // Usable only after initTestCase has created the prefix. It builds a path and does not check
    // that anything exists there.
    QString installed(const QString& relative) const { return _prefix->filePath(relative); }

private slots:
    void initTestCase() {
        _build = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..");
        const QString cache = _build + "/CMakeCache.txt";
        QVERIFY2(QFileInfo::exists(cache), qPrintable(cache + " missing: run from the build tree"));
        // Installs with the same cmake that configured the build, not whichever one comes first in
        // PATH.
        const QString cmake = cache_value(cache, "CMAKE_COMMAND");
        _source = cache_value(cache, "CMAKE_HOME_DIRECTORY");
        QVERIFY2(!cmake.isEmpty() && !_source.isEmpty(), "CMakeCache.txt lacks its cmake paths");

        _prefix = std::make_unique<QTemporaryDir>();
        QVERIFY(_prefix->isValid());
        // --prefix replaces the prefix the build was configured with. The install gets five
        // minutes instead of run()'s usual two.
        const Run r = run(cmake, {"--install", _build, "--prefix", _prefix->path()}, 300000);
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    }

    void installs_in_the_usual_places_data() {
        QTest::addColumn<QString>("path");
        for (const QString& program : PROGRAMS)
            QTest::newRow(qPrintable(program)) << "bin/" + program;
        for (const QString& image : IMAGES)
            QTest::newRow(qPrintable(image)) << "share/vantra/" + image;
        QTest::newRow("user guide") << "share/vantra/user-guide.html";
        QTest::newRow("default scene") << "share/vantra/scenes/default.json";
        QTest::newRow("desktop entry") << "share/applications/" + APP_ID + ".desktop";
        QTest::newRow("icon") << "share/icons/hicolor/scalable/apps/" + APP_ID + ".svg";
        QTest::newRow("metainfo") << "share/metainfo/" + APP_ID + ".metainfo.xml";
        // The suffix keeps these row names apart from the program rows above, so a failure tells
        // which of the two files is missing.
        for (const QString& program : PROGRAMS)
            QTest::newRow(qPrintable(program + " manual")) << "share/man/man1/" + program + ".1.gz";
        // What the manual page and the guide point to, and what a Debian package must carry.
        for (const char* doc :
             {"remote.md", "protocol.md", "history.md", "copyright", "changelog.gz"})
            QTest::newRow(doc) << QString("share/doc/vantra/%1").arg(doc);
    }
    void installs_in_the_usual_places() {
        QFETCH(QString, path);
        QVERIFY2(QFileInfo(installed(path)).isFile(), qPrintable(path + " not installed"));
        if (path.startsWith("bin/"))
            QVERIFY(QFileInfo(installed(path)).isExecutable());
    }

    void bin_holds_only_the_programs() {
        // Both lists are sorted and compared whole, so a stray file fails the test just as a
        // missing program does. QDir::Files leaves subfolders out of the comparison.
        QStringList found = QDir(installed("bin")).entryList(QDir::Files | QDir::NoDotAndDotDot);
        found.sort();
        QStringList expected = PROGRAMS;
        expected.sort();
        QCOMPARE(found, expected);
    }

    void no_build_machine_path_in_the_programs() {
#if defined(SANITIZED_BUILD)
        // QSKIP returns from the slot, so the loop below does not run in such a build.
        QSKIP("a sanitized build carries debug information naming its folders; it is never "
              "shipped");
#endif
        for (const QString& program : PROGRAMS) {
            QFile file(installed("bin/" + program));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The search covers the whole file as raw bytes, wherever in it a path may sit. With a
            // build folder inside the source folder, such as /work/src/build in /work/src, a build
            // path already fails the source check and is reported under the source folder's name.
            const QByteArray bytes = file.readAll();
            QVERIFY2(!bytes.contains(_source.toUtf8()), qPrintable(program + " names " + _source));
            QVERIFY2(!bytes.contains(_build.toUtf8()), qPrintable(program + " names " + _build));
        }
    }

    void programs_answer_help_from_the_prefix_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        // The expected text is compared with the start of standard output only, so help printed to
        // standard error fails.
        QTest::newRow("vantra-gui --help")
            << "vantra-gui" << QStringList{"--help"} << "Usage: vantra-gui [-p RECORDING]";
        QTest::newRow("vantra-gui -h with options")
            << "vantra-gui" << QStringList{"-v", "-h"} << "Usage: vantra-gui [-p RECORDING]";
        // This row has to follow the program's version number. The newline belongs to the check:
        // without it, 5.1.30 would pass as well.
        QTest::newRow("vantra-gui --version")
            << "vantra-gui" << QStringList{"--version"} << "vantra-gui 5.1.3\n";
        QTest::newRow("nrx-cli --help") << "nrx-cli" << QStringList{"--help"} << "Usage: ";
        QTest::newRow("nrx-sim --help") << "nrx-sim" << QStringList{"--help"} << "Usage: ";
        QTest::newRow("vantra-demod --help")
            << "vantra-demod" << QStringList{"--help"} << "Usage: ";
    }
    void programs_answer_help_from_the_prefix() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        const Run r = run(installed("bin/" + program), args);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(expected), qPrintable(r.out + r.err));
    }

    void simulator_runs_from_the_prefix() {
        QProcess sim;
        // The control port is given as 0, so the test has to learn the real number from the line
        // the simulator prints.
        sim.start(installed("bin/nrx-sim"),
                  {"--control-port", "0", "--discovery-port", "0", "--scene",
                   installed("share/vantra/scenes/default.json")});
        QVERIFY2(sim.waitForStarted(), qPrintable(sim.errorString()));
        QString out;
        // The line can come after other output, so the anchors must match at line breaks and not
        // just at the ends of the collected text.
        const QRegularExpression control("^control port: (\\d+)$",
                                         QRegularExpression::MultilineOption);
        // The wait also ends when the simulator exits, so an early crash is reported at once
        // instead of after 60 seconds. The port check below tells the two cases apart.
        const bool listening = QTest::qWaitFor(
            [&] {
                out += QString::fromUtf8(sim.readAllStandardOutput());
                return control.match(out).hasMatch() || sim.state() == QProcess::NotRunning;
            },
            60000);
        const QString port = control.match(out).captured(1);
        QVERIFY2(listening && !port.isEmpty(),
                 qPrintable(out + QString::fromUtf8(sim.readAllStandardError())));

        const Run r = run(installed("bin/nrx-cli"), {"identify", "127.0.0.1:" + port});
        // The simulator is stopped before the results are compared, because a failing QCOMPARE
        // returns from the slot at once. It gets ten seconds to end by itself and is then killed.
        sim.terminate();
        if (!sim.waitForFinished(10000)) {
            sim.kill();
            sim.waitForFinished();
        }
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QString("model: Q7300X\nserial: SIM00001\nfirmware: 1.4.2\n"));
        QCOMPARE(sim.state(), QProcess::NotRunning);
    }

    void installed_window_captures_and_keeps_user_files_in_the_data_folder() {
        NrxSimulator sim{SimulatorOptions{}};
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        // Declared before the process, so it is destroyed after it: the window is gone before its
        // data folder is removed.
        QTemporaryDir home;
        QProcess gui;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");
        // Qt's test mode, switched on in main.cpp, applies to this process only. The child needs
        // its own data folder, or it would write into the user's.
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        gui.setProcessEnvironment(env);
        gui.start(installed("bin/vantra-gui"), {sim.address()});
        QVERIFY2(gui.waitForStarted(), qPrintable(gui.errorString()));
        // The simulator serves data only to a window that connected and captures.
        QTRY_VERIFY_WITH_TIMEOUT(sim.blocks_served() > 0 || gui.state() == QProcess::NotRunning,
                                 60000);
        // The wait above also succeeds when the window has exited, so whether it captured is noted
        // separately and checked once the process has been stopped and its log read.
        const bool captured = sim.blocks_served() > 0;
        const QString log =
            QString::fromUtf8(gui.readAllStandardOutput() + gui.readAllStandardError());
        gui.terminate();
        if (!gui.waitForFinished(10000)) {
            gui.kill();
            gui.waitForFinished();
        }
        QVERIFY2(captured, qPrintable("the installed window did not capture:\n" + log));
        // Both halves count: the folders must exist in the data folder and must not appear beside
        // the installed program.
        for (const QString& folder : QStringList{"settings", "recordings"}) {
            QVERIFY2(QFileInfo(home.filePath("data/vantra/" + folder)).isDir(), qPrintable(folder));
            QVERIFY(!QFileInfo::exists(installed("bin/" + folder)));
        }
    }

    void installed_program_finds_its_files_under_the_prefix() {
        // The folders the installed vantra-gui computes from its own location.
        const ProgramFolders folders(installed("bin"));
        QVERIFY(folders.installed());
        for (const QString& image : IMAGES) {
            // First the path, then the content: QImage is null for a missing file as well as for
            // one it cannot decode.
            QCOMPARE(folders.shipped_file(image), installed("share/vantra/" + image));
            QVERIFY2(!QImage(folders.shipped_file(image)).isNull(), qPrintable(image));
        }
        QCOMPARE(folders.shipped_file("user-guide.html"),
                 installed("share/vantra/user-guide.html"));
        // With test mode on, this is Qt's test location. The folder is deleted below, so running
        // this class without main.cpp's setTestModeEnabled(true) would delete the real data
        // folder.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QCOMPARE(folders.user_folder("settings"), data + "/settings");
        QDir(data).removeRecursively();

        // The guide the installed program shows names the folders it really uses.
        QFile guide(installed("share/vantra/user-guide.html"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(guide.readAll());
        for (const char* folder : {"settings", "recordings"})
            QVERIFY2(text.contains(QString("~/.local/share/vantra/%1/").arg(folder)), folder);
        // Neither wording may appear, as both describe the build-tree layout. The text is searched
        // as it stands in the file, so the line breaks are part of the phrases.
        QVERIFY(!text.contains("folder beside the\nprogram") &&
                !text.contains("folder\nbeside the program"));
        // The guide must name the /usr path literally, even though this copy lies under a
        // temporary prefix.
        QVERIFY(text.contains("/usr/share/doc/vantra/remote.md"));
    }

    void desktop_metadata_validates_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("desktop entry")
            << "desktop-file-validate"
            << QStringList{installed("share/applications/" + APP_ID + ".desktop")};
        // --no-net keeps the validator from using the network, so the result does not depend on a
        // connection.
        QTest::newRow("metainfo") << "appstreamcli"
                                  << QStringList{
                                         "validate", "--no-net",
                                         installed("share/metainfo/" + APP_ID + ".metainfo.xml")};
    }
    void desktop_metadata_validates() {
        QFETCH(QString, tool);
        QFETCH(QStringList, args);
        // Looking the tool up first turns a missing one into a message that says how to get it.
        const QString program = QStandardPaths::findExecutable(tool);
        QVERIFY2(!program.isEmpty(), qPrintable(tool + " missing (scripts/deps installs it)"));
        const Run r = run(program, args);
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        // desktop-file-validate exits 0 on warnings; they are faults all the same.
        QVERIFY2(!r.out.contains("warning:") && !r.out.contains("error:"), qPrintable(r.out));
    }

    void manual_pages_agree_with_help_data() {
        QTest::addColumn<QString>("program");
        for (const QString& program : PROGRAMS)
            QTest::newRow(qPrintable(program)) << program;
    }
    void manual_pages_agree_with_help() {
        QFETCH(QString, program);
        const Run help = run(installed("bin/" + program), {"--help"});
        QCOMPARE(help.status, 0);
        // -dc unpacks to standard output and leaves the installed file as it is.
        const Run page = run("gzip", {"-dc", installed("share/man/man1/" + program + ".1.gz")});
        QCOMPARE(page.status, 0);
        // The title line must be the very first text of the page, for example ".TH NRX-SIM 1 ".
        QVERIFY(page.out.startsWith(".TH " + program.toUpper() + " 1 "));
        const QStringList from_help = help_options(help.out);
        // Guards the comparison below: if the help text were not understood, two empty lists would
        // count as agreement.
        QVERIFY2(from_help.contains("--help"), qPrintable(help.out));
        const QStringList documented = man_options(page.out);
        // Both lists are sorted and free of duplicates, so equality works both ways: an
        // undocumented option fails, and so does a documented one that --help does not list.
        QVERIFY2(documented == from_help,
                 qPrintable(QString("--help lists %1\nthe manual page documents %2")
                                .arg(from_help.join(' '), documented.join(' '))));
    }
};

// qExec returns the number of failed tests, which main.cpp adds up. The temporary prefix is
// removed when the test object goes out of scope.
int run_installed_tree_tests(int argc, char** argv) {
    TestInstalledTree test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_installed_tree.moc"

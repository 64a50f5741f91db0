// Where the program finds its shipped files and keeps the user's, in a build-tree layout and in
// an installed layout made up in a temporary folder.

#include "install_tests.h"

#include "core/program_folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("x");
}

} // namespace

class TestProgramFolders : public QObject {
    Q_OBJECT

private slots:
    void build_tree_keeps_everything_beside_the_program() {
        QTemporaryDir root;
        const QString bin = root.filePath("build/bin");
        touch(bin + "/folder.png");
        const ProgramFolders folders(bin);

        QVERIFY(!folders.installed());
        QCOMPARE(folders.shipped_file("folder.png"), bin + "/folder.png");
        // A missing file is still looked for beside the program (the caller shows an empty image).
        QCOMPARE(folders.shipped_file("zoom-icon.png"), bin + "/zoom-icon.png");
        QCOMPARE(folders.user_data_directory(), bin);
        QCOMPARE(folders.user_folder("settings"), bin + "/settings");
        // Beside the program nothing is created on the user's behalf, as before.
        QVERIFY(!QFileInfo::exists(bin + "/settings"));
    }

    void installed_tree_reads_share_and_keeps_user_files_in_the_data_folder_data() {
        QTest::addColumn<QStringList>("beside");
        QTest::addColumn<QStringList>("shared");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected"); // relative to the prefix
        QTest::newRow("shipped in share")
            << QStringList{} << QStringList{"folder.png"} << "folder.png"
            << "share/vantra/folder.png";
        QTest::newRow("a file beside the program wins")
            << QStringList{"folder.png"} << QStringList{"folder.png"} << "folder.png"
            << "bin/folder.png";
        QTest::newRow("subfolder in share")
            << QStringList{} << QStringList{"scenes/default.json"} << "scenes/default.json"
            << "share/vantra/scenes/default.json";
        QTest::newRow("missing everywhere: the place looked in first")
            << QStringList{} << QStringList{"folder.png"} << "user-guide.html"
            << "bin/user-guide.html";
    }
    void installed_tree_reads_share_and_keeps_user_files_in_the_data_folder() {
        QFETCH(QStringList, beside);
        QFETCH(QStringList, shared);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QTemporaryDir prefix;
        QDir().mkpath(prefix.filePath("bin"));
        for (const QString& name : beside)
            touch(prefix.filePath("bin/" + name));
        for (const QString& name : shared)
            touch(prefix.filePath("share/vantra/" + name));

        // The program may be started through a path with "." and ".." in it.
        const ProgramFolders folders(prefix.filePath("share/../bin/."));
        QVERIFY(folders.installed());
        QCOMPARE(folders.installed_data_directory(), prefix.filePath("share/vantra"));
        QCOMPARE(folders.shipped_file(file), prefix.filePath(expected));

        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(!data.isEmpty());
        QCOMPARE(folders.user_data_directory(), data);
        const QString recordings = folders.user_folder("recordings");
        QCOMPARE(recordings, data + "/recordings");
        // An installed program starts without these folders; a file dialog must find them.
        QVERIFY(QFileInfo(recordings).isDir());
        QDir(data).removeRecursively();
    }
};

int run_program_folders_tests(int argc, char** argv) {
    TestProgramFolders test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_folders.moc"

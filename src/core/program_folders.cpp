/*
 * Decides once, at construction, whether the program runs as an installed copy, and answers each
 * later path question from that decision. The test is whether the shared data folder exists on
 * disk; its cleaned path is stored, and an empty one means not installed. A data folder that
 * appears later is therefore noticed only by a new object.
 */
#include "core/program_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Where the install rules put the shipped files, relative to the installed executable.
const QString INSTALLED_DATA_RELATIVE = QStringLiteral("../share/vantra");

} // namespace

ProgramFolders ProgramFolders::current() {
    return ProgramFolders(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                       : QDir::currentPath());
}

ProgramFolders::ProgramFolders(const QString& program_directory)
    : _program_directory(QDir::cleanPath(program_directory)) {
    // The ".." is folded in the text alone: /opt/x/bin gives /opt/x/share/vantra.
    const QString data =
        QDir::cleanPath(QDir(_program_directory).absoluteFilePath(INSTALLED_DATA_RELATIVE));
    if (QFileInfo(data).isDir())
        _installed_data_directory = data;
}

QString ProgramFolders::shipped_file(const QString& relative_path) const {
    const QString beside = _program_directory + QLatin1Char('/') + relative_path;
    // Looked up on each call, so a file beside the executable overrides the shared one even when
    // installed.
    if (QFileInfo::exists(beside) || !installed())
        return beside;
    const QString shared = _installed_data_directory + QLatin1Char('/') + relative_path;
    return QFileInfo::exists(shared) ? shared : beside;
}

QString ProgramFolders::user_data_directory() const {
    if (!installed())
        return _program_directory;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a home folder there is no data folder; the program's own folder is the fallback.
    return data.isEmpty() ? _program_directory : data;
}

QString ProgramFolders::user_folder(const QString& name) const {
    const QString folder = QDir(user_data_directory()).filePath(name);
    // mkpath creates missing parents too and accepts an existing folder, so repeated calls do no
    // harm.
    if (installed())
        QDir().mkpath(folder);
    return folder;
}

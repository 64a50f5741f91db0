#pragma once
// Where the program finds the files it ships (images, user guide) and where it keeps the files
// the user makes (settings, recordings). A program that runs from its build tree, or from any
// folder that holds its files beside it, keeps everything beside the executable. An installed
// program (bin/ with ../share/vantra next to it) reads its shipped files from share/vantra and
// keeps the user's files in the user's data folder, since the folder of an installed executable
// is not the user's to write. No path of the build machine is compiled in. GUI thread.

#include <QString>

class ProgramFolders {
public:
    // The folders of the running executable (the current folder before an application exists).
    static ProgramFolders current();
    // The folders of an executable that lives in program_directory.
    explicit ProgramFolders(const QString& program_directory);

    const QString& program_directory() const { return _program_directory; }
    // <program>/../share/vantra when it exists, otherwise empty.
    const QString& installed_data_directory() const { return _installed_data_directory; }
    bool installed() const { return !_installed_data_directory.isEmpty(); }

    // A shipped file: beside the executable when it is there, else in share/vantra when it is
    // there, else the (missing) path beside the executable, so a caller's message names the
    // place that was looked in first.
    QString shipped_file(const QString& relative_path) const;

    // The folder for the user's settings and recordings: beside the executable, or the user's
    // data folder of an installed program.
    QString user_data_directory() const;
    // user_data_directory()/name; created for an installed program, which starts with no such
    // folder, and left as it is beside the executable.
    QString user_folder(const QString& name) const;

private:
    QString _program_directory;
    QString _installed_data_directory;
};

// Files by script: a recording started under a plain name in the recordings folder (asked for,
// stopped), and the window's settings stored and loaded under a plain name in the settings folder.

#include "remote/remote_commands.h"
#include "remote/remote_session.h"

#include "core/controller.h"
#include "core/controller_files.h"

#include <QDir>
#include <QFileInfo>

using scpi::Command;
using scpi::Error;

namespace remote {
namespace {

// Longest recording file name a client may give, characters.
constexpr int LONGEST_FILE_NAME = 200;

// The query answers the running recording's name, or an empty quoted string when none runs. The
// setting form takes a name and an optional comment, and makes its checks before the export
// starts; each refusal files one error and returns.
void record(RemoteSession& s, const Command& c) {
    const QString header = header_of(c);
    SpecAController& controller = s.controller();
    ControllerFiles* files = controller.files();
    if (c.query) {
        if (!c.params.isEmpty()) {
            s.add_error(Error::ParameterNotAllowed, header);
            return;
        }
        const bool on = files && files->exporting();
        // Only the name is answered, without the folder it lies in.
        s.answer(scpi::quoted(on ? QFileInfo(files->recording_file_name()).fileName() : QString()));
        return;
    }
    if (c.params.isEmpty()) {
        s.add_error(Error::MissingParameter, header);
        return;
    }
    if (c.params.size() > 2) {
        s.add_error(Error::ParameterNotAllowed, header);
        return;
    }
    Error error = Error::None;
    const std::optional<QString> name = scpi::string(c.params.at(0), &error);
    if (!name) {
        s.add_error(error, header + " " + c.params.at(0));
        return;
    }
    QString comment;
    if (c.params.size() == 2) {
        const std::optional<QString> text = scpi::string(c.params.at(1), &error);
        if (!text) {
            s.add_error(error, header + " " + c.params.at(1));
            return;
        }
        comment = *text;
    }
    // Only a plain name in the recordings folder: a client must not choose where files go.
    QString file = name->trimmed();
    // Tested after trimming but before the suffix is added, so a name of 200 characters passes and
    // becomes 204 with ".csv".
    if (!plain_file_name(file)) {
        s.add_error(Error::FileName, header + QStringLiteral(": a plain file name is needed"));
        return;
    }
    // "run1" becomes "run1.csv", while "run1.CSV" stays as it is.
    if (!file.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        file += QStringLiteral(".csv");
    if (!need_device(s, header))
        return;
    if (files && files->exporting()) {
        s.add_error(Error::SettingsConflict, header + QStringLiteral(": a recording is running"));
        return;
    }
    const QDir folder(controller.default_recordings_directory);
    // mkpath also creates missing parent folders. It comes after the name, device and running
    // checks, so a command refused by those creates nothing on disk.
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        s.add_error(Error::Execution, header + QStringLiteral(": no recordings folder"));
        return;
    }
    const QString path = folder.filePath(file);
    // Either file blocks the name: for "run1.csv" an existing "run1.csv.config" is enough. A
    // recording started by script thus does not replace an earlier one.
    if (QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".config"))) {
        s.add_error(Error::FileName, header + QStringLiteral(": ") + file + " exists");
        return;
    }
    if (!controller.start_csv_export(path, comment)) {
        s.add_error(Error::Execution, header + QStringLiteral(": the recording did not start"));
        return;
    }
    // Set only once the export has started, so a failed start leaves the option untouched.
    controller.apply_settings({{"recording", true}});
}

// Stopping when nothing runs is an error, not a silent success. The export is stopped before the
// option is cleared, the same order as at the start: first the act, then the option.
void stop_recording(RemoteSession& s, const Command& c) {
    if (!bare(s, c, false))
        return;
    SpecAController& controller = s.controller();
    ControllerFiles* files = controller.files();
    if (!files || !files->exporting()) {
        s.add_error(Error::SettingsConflict,
                    header_of(c) + QStringLiteral(": no recording is running"));
        return;
    }
    controller.stop_csv_export();
    controller.apply_settings({{"recording", false}});
}

// The settings file `name` names in the settings folder; empty once the error is filed.
QString state_path(RemoteSession& s, const QString& name, const QString& header) {
    QString file = name.trimmed();
    // The same rule as for recordings, again tested before the suffix is added. An empty return
    // always follows a filed error, so callers must not file a second one.
    if (!plain_file_name(file)) {
        s.add_error(Error::FileName, header + QStringLiteral(": a plain file name is needed"));
        return QString();
    }
    if (!file.endsWith(QLatin1String(".config"), Qt::CaseInsensitive))
        file += QStringLiteral(".config");
    // The folder is asked for on each call and not kept, so a change of it counts from the next
    // command.
    const QString folder = s.controller().get_default_settings_directory();
    if (folder.isEmpty()) {
        s.add_error(Error::Execution, header + QStringLiteral(": no settings folder"));
        return QString();
    }
    return QDir(folder).filePath(file);
}

// Shared by storing and loading, which take the same parameters; `store` picks the one to run at
// the end. There is no query form, so a query is refused before its parameters are looked at.
void state_file(RemoteSession& s, const Command& c, bool store) {
    const QString header = header_of(c);
    if (c.query) {
        s.add_error(Error::UndefinedHeader, header);
        return;
    }
    // Some scripts name a register before the file ("1,'name'"); the file is what counts here.
    QStringList params = c.params;
    // Dropped only when two parameters are given and the first is a number: "1,'a'" leaves 'a'. A
    // lone "1" stays and is then read as the file name string. The null error pointer is
    // deliberate in effect: a first parameter that is no number is not reported here, but falls
    // through to the count check.
    if (params.size() == 2 && scpi::number(params.first(), scpi::Unit::None, nullptr))
        params.removeFirst();
    if (params.isEmpty()) {
        s.add_error(Error::MissingParameter, header);
        return;
    }
    if (params.size() > 1) {
        s.add_error(Error::ParameterNotAllowed, header);
        return;
    }
    Error error = Error::None;
    const std::optional<QString> name = scpi::string(params.first(), &error);
    if (!name) {
        s.add_error(error, header + " " + params.first());
        return;
    }
    if (store)
        store_state(s, *name, header);
    else
        load_state(s, *name, header);
}

} // namespace

// Needs no analyzer, unlike loading, and does not refuse a name that already exists. The folder is
// created first if it is missing; a failure there skips the saving and files the same error.
void store_state(RemoteSession& s, const QString& name, const QString& header) {
    const QString path = state_path(s, name, header);
    if (path.isEmpty())
        return;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !s.controller().save_settings(path))
        s.add_error(Error::Execution, header + QStringLiteral(": the settings were not stored"));
}

// The name is checked before the device, and the || stops at the first failure, so only one error
// is filed.
void load_state(RemoteSession& s, const QString& name, const QString& header) {
    const QString path = state_path(s, name, header);
    if (path.isEmpty() || !need_device(s, header))
        return;
    if (!QFileInfo::exists(path)) {
        // Names the file without its folder, so the client does not learn the full path.
        s.add_error(Error::FileName, header + QStringLiteral(": ") + QFileInfo(path).fileName() +
                                         QStringLiteral(" does not exist"));
        return;
    }
    if (!s.controller().load_settings(path))
        s.add_error(Error::Execution, header + QStringLiteral(": the settings were not loaded"));
}

// Without separators, a colon or a leading dot the name can hold no folder, no drive letter and no
// "..", so joining it to a folder stays inside that folder. Callers trim first: a leading blank
// would hide a dot from the last test.
bool plain_file_name(const QString& name) {
    return !name.isEmpty() && name.size() <= LONGEST_FILE_NAME &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1Char(':')) && !name.startsWith(QLatin1Char('.'));
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The lambdas adapt the handlers to the table's signature and ignore the number list; the
// two STATe entries differ only in the flag they pass to state_file().
const QVector<CommandEntry>& recording_commands() {
    static const QVector<CommandEntry> table{
        {QStringLiteral("MMEMory:STORe:RECording"), 0,
         [](RemoteSession& s, const Command& c, const QList<int>&) { record(s, c); }},
        {QStringLiteral("MMEMory:STORe:RECording:STOP"), 0,
         [](RemoteSession& s, const Command& c, const QList<int>&) { stop_recording(s, c); }},
        {QStringLiteral("MMEMory:STORe:STATe"), 0,
         [](RemoteSession& s, const Command& c, const QList<int>&) { state_file(s, c, true); }},
        {QStringLiteral("MMEMory:LOAD:STATe"), 0,
         [](RemoteSession& s, const Command& c, const QList<int>&) { state_file(s, c, false); }},
    };
    return table;
}

} // namespace remote

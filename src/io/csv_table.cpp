/*
 * Turns a table into lines of text and saves them through a file dialog. save() asks for the path
 * first, then lets make_text() build the contents, for which callers can use text(), and gathers
 * the failures of both opening and writing into one warning.
 */
#include "io/csv_table.h"

#include "core/dialogs.h"

#include <QDir>
#include <QSaveFile>

namespace csv_table {

namespace {

const QString SEPARATOR = QStringLiteral(", ");
const QString FILTER = QStringLiteral("CSV File (*.csv)");

} // namespace

QString text(const QStringList& header, const QList<QStringList>& rows) {
    QString out = header.join(SEPARATOR) + QLatin1Char('\n');
    for (const QStringList& row : rows)
        out += row.join(SEPARATOR) + QLatin1Char('\n');
    return out;
}

void save(Dialogs& dialogs, const QString& title, const QString& proposed, const QString& what,
          const std::function<QString()>& make_text) {
    const QString file = dialogs.save_file_name(title, proposed, FILTER);
    if (file.isEmpty())
        return;
    // All or nothing: a failed write leaves no half-written table behind.
    QSaveFile out(file);
    QString error;
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        error = out.errorString();
    } else {
        // The result of write() needs no check here: QSaveFile remembers a failed write, and
        // commit() then returns false and leaves the existing file alone.
        out.write(make_text().toUtf8());
        if (!out.commit())
            error = out.errorString();
    }
    if (!error.isEmpty())
        dialogs.warning(title, QStringLiteral("The %1 could not be saved to %2: %3")
                                   .arg(what, QDir::toNativeSeparators(file), error));
}

} // namespace csv_table

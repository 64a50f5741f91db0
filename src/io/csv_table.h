#pragma once
// The comma-separated files the read-out tables (marker table, peak table) are saved as: a
// header line, then one line per row, the fields parted by ", "; written where the operator
// picks, all or nothing, a failure reported. GUI thread only.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Dialogs;

namespace csv_table {

// The file's text: the header fields, then each row's, one line each.
QString text(const QStringList& header, const QList<QStringList>& rows);

// Asks through `dialogs` (titled `title`, proposing the path `proposed`) for a CSV file and
// writes `make_text()` there, made once the file is chosen so it holds the table as it is then.
// A file that cannot be written is left as it was and a warning says "The <what> could not be
// saved to <file>: <why>". Cancelling writes nothing and says nothing.
void save(Dialogs& dialogs, const QString& title, const QString& proposed, const QString& what,
          const std::function<QString()>& make_text);

} // namespace csv_table

/*
 * Stands in for real dialogs: each message becomes one line on standard error, flushed at once,
 * and both file questions return an empty name, meaning cancelled.
 */
#include "core/dialogs.h"

#include <QTextStream>

void ConsoleDialogs::warning(const QString& title, const QString& text) {
    QTextStream(stderr) << "WARNING:dialog:" << title << ": " << text << Qt::endl;
}

void ConsoleDialogs::information(const QString& title, const QString& text) {
    QTextStream(stderr) << "INFO:dialog:" << title << ": " << text << Qt::endl;
}

QString ConsoleDialogs::open_file_name(const QString&, const QString&, const QString&) {
    return {};
}

QString ConsoleDialogs::save_file_name(const QString&, const QString&, const QString&) {
    return {};
}

#pragma once
// Dialogs for the tool tests: records boxes, hands out prepared file names and colours, so no test
// waits on a modal dialog. An empty colour queue answers like a cancelled dialog.

#include "core/dialogs.h"

#include <QColor>
#include <QList>
#include <QStringList>

class ToolDialogs : public Dialogs {
public:
    QStringList warnings;
    QStringList answers;  // file names handed out in order
    QList<QColor> colors; // colours handed out in order
    int color_questions = 0;

    void warning(const QString& title, const QString& text) override {
        warnings << title + "|" + text;
    }
    void information(const QString&, const QString&) override {}
    QString open_file_name(const QString&, const QString&, const QString&) override {
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString save_file_name(const QString&, const QString&, const QString&) override {
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QColor choose_color(const QColor&, const QString&) override {
        ++color_questions;
        return colors.isEmpty() ? QColor() : colors.takeFirst();
    }
};

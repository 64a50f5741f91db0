#pragma once
// Dialogs for tests: records every box and answers file questions from a prepared queue, so no
// test ever waits on a modal dialog.

#include "core/dialogs.h"

#include <QStringList>

class RecordingDialogs : public Dialogs {
public:
    QStringList warnings;       // "title|text"
    QStringList informations;   // "title|text"
    QStringList file_questions; // "title|directory|filter"
    QStringList answers;        // file names handed out in order; empty when exhausted

    void warning(const QString& title, const QString& text) override {
        warnings << title + "|" + text;
    }
    void information(const QString& title, const QString& text) override {
        informations << title + "|" + text;
    }
    QString open_file_name(const QString& title, const QString& directory,
                           const QString& filter) override {
        return answer(title, directory, filter);
    }
    QString save_file_name(const QString& title, const QString& directory,
                           const QString& filter) override {
        return answer(title, directory, filter);
    }

private:
    QString answer(const QString& title, const QString& directory, const QString& filter) {
        file_questions << title + "|" + directory + "|" + filter;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

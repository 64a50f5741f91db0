#pragma once
// Dialogs for the hand-over and save-panel tests: every box is recorded and, like a real modal
// box, runs a nested event loop before it returns, so whatever the program leaves pending (a
// reconnection, a queued report) goes on while the box is "open". File and folder questions are
// answered from prepared queues (empty: cancelled).

#include "core/dialogs.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>

class BlockingDialogs : public Dialogs {
public:
    QStringList warnings;         // "title|text"
    QStringList informations;     // "title|text"
    QStringList file_questions;   // "title|directory|filter"
    QStringList folder_questions; // "title|directory"
    QStringList answers;          // file names handed out in order
    QStringList folders;          // folders handed out in order

    void warning(const QString& title, const QString& text) override {
        warnings << title + "|" + text;
        block();
    }
    void information(const QString& title, const QString& text) override {
        informations << title + "|" + text;
        block();
    }
    QString open_file_name(const QString& title, const QString& directory,
                           const QString& filter) override {
        return answer(title, directory, filter);
    }
    QString save_file_name(const QString& title, const QString& directory,
                           const QString& filter) override {
        return answer(title, directory, filter);
    }
    QString existing_directory(const QString& title, const QString& directory) override {
        folder_questions << title + "|" + directory;
        block();
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }

    void clear() {
        warnings.clear();
        informations.clear();
        file_questions.clear();
        folder_questions.clear();
        answers.clear();
        folders.clear();
    }

private:
    // The operator reads the box while the event loop keeps running.
    static void block() {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QString answer(const QString& title, const QString& directory, const QString& filter) {
        file_questions << title + "|" + directory + "|" + filter;
        block();
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

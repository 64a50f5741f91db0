#pragma once
// The one stand-in for the program's dialogs in tests: it records every box and question and
// answers from prepared values, so no test ever waits on an operator. Boxes chosen in `modal`
// run a nested event loop before they return, as a real modal dialog does, so whatever the
// program leaves pending (a reconnection, a queued report, a box raised inside a device callback)
// goes on, and shows, while the box is "open". GUI thread only.

#include "core/dialogs.h"

#include <QColor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class FakeDialogs : public Dialogs {
public:
    enum Kind {
        Warning = 1,
        Information = 2,
        FileQuestion = 4,
        FolderQuestion = 8,
        TextQuestion = 16
    };
    static constexpr int Every =
        Warning | Information | FileQuestion | FolderQuestion | TextQuestion;

    explicit FakeDialogs(int modal_kinds = 0) : modal(modal_kinds) {}

    // What the program showed or asked, in order.
    QStringList boxes;            // "warning|title|text" and "information|title|text"
    QStringList warnings;         // "title|text"
    QStringList informations;     // "title|text"
    QStringList file_questions;   // "title|directory|filter", open and save alike
    QStringList folder_questions; // "title|directory"
    QStringList text_questions;   // "title|prompt"
    int color_questions = 0;

    // The answers. A queue is handed out first; when it is empty, file questions get `answer`
    // and the others answer "cancelled".
    QStringList answers; // file names
    QString answer;
    QStringList folders;
    QList<QColor> colors;
    std::optional<QString> text_answer; // nothing: the text dialog is cancelled

    // Which kinds of box block in a nested event loop (a sum of Kind; none by default). While
    // such a box is open, `while_open` runs once, then the loop spins until `done` holds (unset:
    // at once), at most `longest_open_ms`.
    int modal = 0;
    std::function<void()> while_open;
    std::function<bool()> done;
    int longest_open_ms = 10000;

    void warning(const QString& title, const QString& text) override {
        boxes << QStringLiteral("warning|%1|%2").arg(title, text);
        warnings << title + QLatin1Char('|') + text;
        open(Warning);
    }
    void information(const QString& title, const QString& text) override {
        boxes << QStringLiteral("information|%1|%2").arg(title, text);
        informations << title + QLatin1Char('|') + text;
        open(Information);
    }
    QString open_file_name(const QString& title, const QString& directory,
                           const QString& filter) override {
        return file_answer(title, directory, filter);
    }
    QString save_file_name(const QString& title, const QString& directory,
                           const QString& filter) override {
        return file_answer(title, directory, filter);
    }
    QColor choose_color(const QColor&, const QString&) override {
        ++color_questions;
        return colors.isEmpty() ? QColor() : colors.takeFirst();
    }
    QString existing_directory(const QString& title, const QString& directory) override {
        folder_questions << title + QLatin1Char('|') + directory;
        open(FolderQuestion);
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }
    std::optional<QString> text_input(const QString& title, const QString& prompt) override {
        text_questions << title + QLatin1Char('|') + prompt;
        open(TextQuestion);
        return text_answer;
    }

    // Forgets what was shown and the prepared answers; the modal behaviour stays.
    void clear() {
        boxes.clear();
        warnings.clear();
        informations.clear();
        file_questions.clear();
        folder_questions.clear();
        text_questions.clear();
        color_questions = 0;
        answers.clear();
        answer.clear();
        folders.clear();
        colors.clear();
        text_answer.reset();
    }

private:
    QString file_answer(const QString& title, const QString& directory, const QString& filter) {
        file_questions << title + QLatin1Char('|') + directory + QLatin1Char('|') + filter;
        open(FileQuestion);
        return answers.isEmpty() ? answer : answers.takeFirst();
    }

    // The operator reads the box while the event loop keeps running.
    void open(Kind kind) {
        if (!(modal & kind))
            return;
        if (while_open)
            while_open();
        QEventLoop loop;
        QElapsedTimer open_for;
        open_for.start();
        const auto check = [&] {
            if (!done || done() || open_for.elapsed() >= longest_open_ms)
                loop.quit();
        };
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, check);
        poll.start(10);
        QTimer::singleShot(0, &loop, check);
        loop.exec();
    }
};

#pragma once
// The message boxes and file pickers the core raises (controller, AutoMode). The window provides
// an implementation with real modal dialogs; tests install a recorder so nothing ever blocks.
// GUI thread only.

#include <QColor>
#include <QString>

#include <optional>

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void information(const QString& title, const QString& text) = 0;
    // The chosen file, or an empty text when the operator cancels.
    virtual QString open_file_name(const QString& title, const QString& directory,
                                   const QString& filter) = 0;
    virtual QString save_file_name(const QString& title, const QString& directory,
                                   const QString& filter) = 0;
    // The colour the operator picks, or an invalid colour when the dialog is cancelled. Without
    // a colour dialog of its own an implementation answers "cancelled".
    virtual QColor choose_color(const QColor& initial, const QString& title) {
        Q_UNUSED(initial);
        Q_UNUSED(title);
        return QColor();
    }
    // The folder the operator picks, or an empty text when the dialog is cancelled. Without a
    // folder dialog of its own an implementation answers "cancelled".
    virtual QString existing_directory(const QString& title, const QString& directory) {
        Q_UNUSED(title);
        Q_UNUSED(directory);
        return QString();
    }
    // The line of text the operator enters (possibly empty), or nothing when the dialog is
    // cancelled. Without an input dialog of its own an implementation answers "cancelled".
    virtual std::optional<QString> text_input(const QString& title, const QString& prompt) {
        Q_UNUSED(title);
        Q_UNUSED(prompt);
        return std::nullopt;
    }
};

// Used until the window installs its own: prints the boxes on standard error and answers every
// file question with "cancel", so a headless controller never waits for an operator.
class ConsoleDialogs : public Dialogs {
public:
    void warning(const QString& title, const QString& text) override;
    void information(const QString& title, const QString& text) override;
    QString open_file_name(const QString& title, const QString& directory,
                           const QString& filter) override;
    QString save_file_name(const QString& title, const QString& directory,
                           const QString& filter) override;
};

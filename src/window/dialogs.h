#pragma once
// The window's answer to the core's dialog requests: real modal message boxes (without a parent,
// so they stand on their own even while the main window is hidden) and the toolkit's own file
// dialogs. GUI thread only.

#include "core/dialogs.h"

class WindowDialogs : public Dialogs {
public:
    void warning(const QString& title, const QString& text) override;
    void information(const QString& title, const QString& text) override;
    // `directory` may end in a suggested file name.
    QString open_file_name(const QString& title, const QString& directory,
                           const QString& filter) override;
    QString save_file_name(const QString& title, const QString& directory,
                           const QString& filter) override;
    QColor choose_color(const QColor& initial, const QString& title) override;
    QString existing_directory(const QString& title, const QString& directory) override;
    // Stands over the active window (the main window while the operator works in it).
    std::optional<QString> text_input(const QString& title, const QString& prompt) override;
};

/*
 * Each method opens a modal Qt dialog through a static convenience call, which blocks until the
 * operator closes it. The methods share no state, so they can be called in any order. A cancelled
 * file or folder dialog gives an empty string and a cancelled colour dialog an invalid colour, so
 * callers must test for those.
 */
#include "window/dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

void WindowDialogs::warning(const QString& title, const QString& text) {
    QMessageBox::warning(nullptr, title, text);
}

void WindowDialogs::information(const QString& title, const QString& text) {
    QMessageBox::information(nullptr, title, text);
}

// The toolkit's own dialog looks and behaves the same on every desktop, which the settings and
// recordings folders rely on (suggested names, filters with a leading blank).
QString WindowDialogs::open_file_name(const QString& title, const QString& directory,
                                      const QString& filter) {
    return QFileDialog::getOpenFileName(nullptr, title, directory, filter, nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

QString WindowDialogs::save_file_name(const QString& title, const QString& directory,
                                      const QString& filter) {
    return QFileDialog::getSaveFileName(nullptr, title, directory, filter, nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

QColor WindowDialogs::choose_color(const QColor& initial, const QString& title) {
    return QColorDialog::getColor(initial, nullptr, title);
}

QString WindowDialogs::existing_directory(const QString& title, const QString& directory) {
    // Passing options replaces Qt's default set, so ShowDirsOnly has to be named again beside the
    // non-native flag.
    return QFileDialog::getExistingDirectory(
        nullptr, title, directory, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

std::optional<QString> WindowDialogs::text_input(const QString& title, const QString& prompt) {
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), title, prompt,
                                               QLineEdit::Normal, QString(), &ok);
    // Only ok tells a cancel from an accepted blank line: getText returns an empty string for
    // both.
    if (!ok)
        return std::nullopt;
    return text;
}

#pragma once
// Shared pieces of the recording and settings-file tests: runners per test class, a dialog
// recorder so nothing blocks on a modal box, and small file helpers.

#include "core/dialogs.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

int run_data_export_tests(int argc, char** argv);
int run_settings_file_tests(int argc, char** argv);
int run_playback_tests(int argc, char** argv);
int run_live_recording_tests(int argc, char** argv);
int run_source_tests(int argc, char** argv);

// Records every box; answers file questions with a preset name.
class RecordingDialogs : public Dialogs {
public:
    struct Box {
        QString title;
        QString text;
    };
    void warning(const QString& title, const QString& text) override {
        warnings.append({title, text});
    }
    void information(const QString& title, const QString& text) override {
        informations.append({title, text});
    }
    QString open_file_name(const QString& title, const QString& directory,
                           const QString& filter) override {
        questions << title + QLatin1Char('|') + directory + QLatin1Char('|') + filter;
        return answer;
    }
    QString save_file_name(const QString& title, const QString& directory,
                           const QString& filter) override {
        questions << title + QLatin1Char('|') + directory + QLatin1Char('|') + filter;
        return answer;
    }

    QList<Box> warnings;
    QList<Box> informations;
    QStringList questions;
    QString answer;
};

inline bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

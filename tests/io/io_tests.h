#pragma once
// Shared pieces of the recording and settings-file tests: runners per test class, and small file
// helpers; the dialogs are the shared stand-in.

#include "support/fake_dialogs.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

int run_data_export_tests(int argc, char** argv);
int run_settings_file_tests(int argc, char** argv);
int run_playback_tests(int argc, char** argv);
int run_live_recording_tests(int argc, char** argv);
int run_source_tests(int argc, char** argv);

inline bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

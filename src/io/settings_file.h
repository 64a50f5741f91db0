#pragma once
// Settings files: the whole configuration (analyzer state and option stores) written as INI text
// in a fixed section and key order, and read back and applied through the controller. A file is
// checked completely before anything is applied, so a damaged file changes nothing. GUI thread.

#include "core/types/ordered_map.h"

#include <QByteArray>
#include <QString>

class SpecAController;

// Sections of an INI text in file order, each with its entries (key lower case -> raw text).
using IniSections = OrderedMap<QString, OrderedMap<QString, QString>>;

class SettingsFile {
public:
    // Section names in the order they are written.
    static const QStringList& SECTIONS();

    // The file text for the controller's present configuration.
    static QByteArray render(SpecAController& controller);
    // Writes render() all or nothing; false with *error saying why.
    static bool save(SpecAController& controller, const QString& path, QString* error);
    // Reads, checks and applies a file; false with *error (and nothing changed) when the file
    // cannot be read or does not describe a usable configuration.
    static bool load(SpecAController& controller, const QString& path, QString* error);

    // Splits INI text into sections; false with *error naming the first bad line.
    static bool parse(const QByteArray& text, IniSections* sections, QString* error);
    // The text of one value as the file holds it (no line breaks).
    static QString value_text(const QVariant& value);
};

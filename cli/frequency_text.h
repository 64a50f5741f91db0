#pragma once
// Frequencies as an operator types them: "2400000000", "2.4e9", "2.4G", "915M", "9k", with an
// optional "Hz" ("2.4GHz"). Pure, any thread.

#include <QString>

// The frequency in Hz, or false when the text is not a finite, non-negative frequency.
bool parse_hz(const QString& text, double* hz);

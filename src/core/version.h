#pragma once
// The program's version text: the window title, the remote port's identification, --version.

#include <QString>

// VANTRA_VERSION comes from the build (the project's version).
inline const QString PROGRAM_VERSION = QStringLiteral(VANTRA_VERSION);

#pragma once
// The program's version text: the window title, the remote port's identification, --version.

#include <QString>

inline const QString PROGRAM_VERSION = QStringLiteral("5.1.3");

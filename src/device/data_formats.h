#pragma once
// Identifiers of the analyzer's data-packet formats: 14-bit I-only, 14-bit I/Q and 24-bit I-only
// samples. Plain constants, any thread.

#include <QString>

inline const QString VRT_IFDATA_I14 = "VRT_IFDATA_I14";
inline const QString VRT_IFDATA_I14Q14 = "VRT_IFDATA_I14Q14";
inline const QString VRT_IFDATA_I24 = "VRT_IFDATA_I24";

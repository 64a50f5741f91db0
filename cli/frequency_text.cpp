#include "frequency_text.h"

#include <cmath>

bool parse_hz(const QString& text, double* hz) {
    QString t = text.trimmed();
    if (t.endsWith("hz", Qt::CaseInsensitive))
        t.chop(2);
    double scale = 1.0;
    // A lower-case "m" is not taken for mega: it would read as milli to many.
    if (t.endsWith('k') || t.endsWith('K'))
        scale = 1e3;
    else if (t.endsWith('M'))
        scale = 1e6;
    else if (t.endsWith('G') || t.endsWith('g'))
        scale = 1e9;
    if (scale != 1.0)
        t.chop(1);
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok) * scale;
    if (!ok || !std::isfinite(v) || v < 0)
        return false;
    *hz = v;
    return true;
}

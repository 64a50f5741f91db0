/*
 * Turns lists of doubles into the bytes of an answer, as text or as a binary block. The binary
 * path packs the floats first and then has definite_block put the length header in front, while
 * the text path stands alone. An empty list gives empty text, or a block with a zero length.
 */
#include "remote/remote_format.h"

#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace remote {

QByteArray ascii_values(const QVector<double>& values, int decimals) {
    QByteArray out;
    out.reserve(values.size() * (decimals + 12));
    char text[64];
    const double* v = values.constData();
    for (int i = 0; i < values.size(); ++i) {
        // NaN and the infinities get fixed upper-case words instead of printf's own spelling.
        const int length = std::isfinite(v[i])
                               ? std::snprintf(text, sizeof text, "%.*f", decimals, v[i])
                               : std::snprintf(text, sizeof text, "%s",
                                               std::isnan(v[i]) ? "NAN"
                                               : v[i] > 0       ? "INF"
                                                                : "-INF");
        if (i > 0)
            out += ',';
        out.append(text, length);
    }
    return out;
}

// For 8000 bytes the length is "8000", four digits, so the block starts "#48000".
QByteArray definite_block(const QByteArray& bytes) {
    const QByteArray length = QByteArray::number(bytes.size());
    QByteArray out;
    out.reserve(bytes.size() + length.size() + 2);
    out += '#';
    out += QByteArray::number(length.size());
    out += length;
    out += bytes;
    return out;
}

QByteArray real32_block(const QVector<double>& values, bool little_endian) {
    // Left uninitialized because the loop writes all four bytes of each value.
    QByteArray bytes(values.size() * 4, Qt::Uninitialized);
    char* out = bytes.data();
    const double* v = values.constData();
    for (int i = 0; i < values.size(); ++i) {
        const float f = static_cast<float>(v[i]);
        if (little_endian)
            qToLittleEndian(f, out + 4 * i);
        else
            qToBigEndian(f, out + 4 * i);
    }
    return definite_block(bytes);
}

} // namespace remote

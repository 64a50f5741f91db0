#pragma once
// How the remote port writes a list of numbers: ASCII (comma-separated, fixed decimals) or an
// IEEE 488.2 definite-length block of 32-bit floats ("#<digits><length><bytes>", big-endian
// unless swapped). Pure functions; any thread (the port formats large answers on a worker).

#include <QByteArray>
#include <QVector>

namespace remote {

QByteArray ascii_values(const QVector<double>& values, int decimals);
QByteArray real32_block(const QVector<double>& values, bool little_endian);
// The block around any bytes: "#" + number of length digits + length + bytes.
QByteArray definite_block(const QByteArray& bytes);

} // namespace remote

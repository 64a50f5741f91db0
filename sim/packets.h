#pragma once
// The analyzer's side of the data channel: context and IF data packets laid out as
// docs/protocol.md describes them. Pure functions, any thread.

#include "device/protocol.h"

#include <QByteArray>

#include <utility>
#include <vector>

namespace simwire {

// A context packet of (field code, value) pairs; at most MAX_CONTEXT_FIELDS of them are sent.
QByteArray context_packet(quint32 tag, qint64 tsi, qint64 tsf,
                          const std::vector<std::pair<quint32, double>>& fields);
// Appends the IF data packets of n samples (I/Q interleaved for I14Q14) to out, each payload at
// most MAX_PAYLOAD_WORDS; packet counts run from first_count (modulo 16).
void append_data(QByteArray& out, nrxproto::StreamId stream, quint32 tag, qint64 tsi, qint64 tsf,
                 const qint32* samples, int n, int first_count = 0);

} // namespace simwire

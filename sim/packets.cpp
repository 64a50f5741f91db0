/*
 * Builds the packets as big-endian 32-bit words at the end of a QByteArray. Both public functions
 * work alike: they compute the packet's size in words, get room for it from grow(), let
 * put_header() write the header and fill the payload from the pointer it returns. Nothing is
 * shared between calls.
 */
#include "packets.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

using namespace nrxproto;

namespace simwire {
namespace {

// The resize may move the buffer, so a pointer from an earlier call is dead after the next one:
// finish a packet before growing again. The new bytes are not initialised, and the caller has to
// write each of them.
uchar* grow(QByteArray& out, int words) {
    const qsizetype at = out.size();
    out.resize(at + 4 * qsizetype(words));
    return reinterpret_cast<uchar*>(out.data()) + at;
}

uchar* put_header(uchar* p, PacketType type, int count, int size_words, quint32 stream, quint32 tag,
                  qint64 tsi, qint64 tsf) {
    const quint32 words[HEADER_WORDS] = {make_header(type, count, size_words),
                                         stream,
                                         tag,
                                         static_cast<quint32>(tsi),
                                         static_cast<quint32>(quint64(tsf) >> 32),
                                         static_cast<quint32>(quint64(tsf) & 0xFFFFFFFFu)};
    for (quint32 w : words) {
        qToBigEndian<quint32>(w, p);
        p += 4;
    }
    return p;
}

} // namespace

QByteArray context_packet(quint32 tag, qint64 tsi, qint64 tsf,
                          const std::vector<std::pair<quint32, double>>& fields) {
    const int n = std::min<int>(int(fields.size()), MAX_CONTEXT_FIELDS);
    const int size = HEADER_WORDS + CONTEXT_FIELD_WORDS * n;
    QByteArray out;
    uchar* p = put_header(grow(out, size), PacketType::Context, 0, size, quint32(StreamId::Context),
                          tag, tsi, tsf);
    for (int i = 0; i < n; ++i) {
        // The bit pattern is sent, not a converted number: 1.0 goes out as 0x3FF00000, then
        // 0x00000000.
        quint64 bits;
        std::memcpy(&bits, &fields[i].second, sizeof bits);
        qToBigEndian<quint32>(fields[i].first, p);
        qToBigEndian<quint32>(quint32(bits >> 32), p + 4);
        qToBigEndian<quint32>(quint32(bits & 0xFFFFFFFFu), p + 8);
        p += 12;
    }
    return out;
}

void append_data(QByteArray& out, StreamId stream, quint32 tag, qint64 tsi, qint64 tsf,
                 const qint32* samples, int n, int first_count) {
    // 24-bit samples take a word each; 14-bit ones share a word, first (or I) in the high half.
    const int per_word = stream == StreamId::I24 ? 1 : 2;
    // Even for the 14-bit formats, so an I/Q pair is not split between packets and only the last
    // packet can hold an odd number of samples.
    const int per_packet = MAX_PAYLOAD_WORDS * per_word;
    int count = first_count & 0xF;
    for (int first = 0; first < n; first += per_packet, count = (count + 1) & 0xF) {
        const int m = std::min(per_packet, n - first);
        // Rounds up: 5 samples at two to a word take 3 words.
        const int words = (m + per_word - 1) / per_word;
        uchar* p = put_header(grow(out, HEADER_WORDS + words), PacketType::IfData, count,
                              HEADER_WORDS + words, quint32(stream), tag, tsi, tsf);
        const qint32* s = samples + first;
        if (per_word == 1) {
            for (int i = 0; i < m; ++i)
                qToBigEndian<quint32>(quint32(s[i]), p + 4 * i);
            continue;
        }
        for (int i = 0; i < words; ++i) {
            // The cast to 16 bits keeps a negative sample's sign bits out of the other half: -1
            // becomes 0xFFFF.
            const quint16 hi = quint16(s[2 * i]);
            const quint16 lo = 2 * i + 1 < m ? quint16(s[2 * i + 1]) : 0;
            qToBigEndian<quint32>((quint32(hi) << 16) | lo, p + 4 * i);
        }
    }
}

} // namespace simwire

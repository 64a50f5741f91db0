/*
 * Turns context fields and samples into big-endian 32-bit-word packets, and turns a byte stream
 * back into VrtPacket values. Both directions share one layout: six header words (type, count and
 * size; stream; tag; tsi; tsf in two halves), then the payload. On the way in, feed() buffers
 * bytes and cuts them by the size field, parse_one() decodes a complete packet into m_out, and
 * take() hands the results over. A set m_error ends parsing for good, but packets decoded before
 * it can still be taken.
 */
#include "device/vrt.h"

#include <QtEndian>

#include <cstring>

using namespace nrxproto;

namespace {

void put_word(QByteArray& out, quint32 w) {
    const quint32 be = qToBigEndian(w);
    out.append(reinterpret_cast<const char*>(&be), 4);
}

// Writes exactly six words, which word_at() indexes 0 to 5 in parse_one() mirror, so the two must
// change together. Only the low 32 bits of tsi travel; tsf goes in full, high half first.
void put_header(QByteArray& out, PacketType type, int count, int size_words, quint32 stream,
                quint32 tag, qint64 tsi, qint64 tsf) {
    put_word(out, make_header(type, count, size_words));
    put_word(out, stream);
    put_word(out, tag);
    put_word(out, static_cast<quint32>(tsi));
    put_word(out, static_cast<quint32>(static_cast<quint64>(tsf) >> 32));
    put_word(out, static_cast<quint32>(static_cast<quint64>(tsf) & 0xFFFFFFFFu));
}

quint32 word_at(const uchar* p, int i) {
    return qFromBigEndian<quint32>(p + 4 * i);
}

// Every stream other than I24 counts as 16-bit pairs, unknown ids included, so the parser checks
// the id before it relies on this.
int samples_per_word(quint32 stream) {
    return static_cast<StreamId>(stream) == StreamId::I24 ? 1 : 2;
}

} // namespace

QByteArray encode_context(quint32 tag, qint64 tsi, qint64 tsf, int count,
                          const std::vector<std::pair<quint32, double>>& fields) {
    QByteArray out;
    // Fields past the limit are dropped silently; n also sets the size field, so header and body
    // still agree.
    const int n = std::min<int>(static_cast<int>(fields.size()), MAX_CONTEXT_FIELDS);
    const int size = HEADER_WORDS + CONTEXT_FIELD_WORDS * n;
    out.reserve(size * 4);
    put_header(out, PacketType::Context, count, size, static_cast<quint32>(StreamId::Context), tag,
               tsi, tsf);
    for (int i = 0; i < n; ++i) {
        put_word(out, fields[i].first);
        quint64 bits;
        // The double travels as its raw bit pattern; memcpy gives those bits without breaking
        // aliasing rules.
        std::memcpy(&bits, &fields[i].second, sizeof bits);
        put_word(out, static_cast<quint32>(bits >> 32));
        put_word(out, static_cast<quint32>(bits & 0xFFFFFFFFu));
    }
    return out;
}

int encode_data(QByteArray& out, StreamId stream, quint32 tag, qint64 tsi, qint64 tsf,
                const qint32* samples, int n, int first_count) {
    const int per_word = samples_per_word(static_cast<quint32>(stream));
    const int per_packet = MAX_PAYLOAD_WORDS * per_word;
    int count = first_count & 0xF;
    // With n of 0 no packet is written and the masked first_count comes back. Packets of one block
    // differ in count and size but repeat the same tag and timestamps.
    for (int first = 0; first < n; first += per_packet, count = (count + 1) & 0xF) {
        const int m = std::min(per_packet, n - first);
        // Rounds up, so 5 samples at two per word take (5 + 1) / 2 = 3 words.
        const int words = (m + per_word - 1) / per_word;
        const qsizetype at = out.size();
        out.resize(at + 4 * (HEADER_WORDS + words));
        QByteArray header;
        put_header(header, PacketType::IfData, count, HEADER_WORDS + words,
                   static_cast<quint32>(stream), tag, tsi, tsf);
        std::memcpy(out.data() + at, header.constData(), header.size());
        // Taken after the resize, which may move the buffer; a pointer from before it could
        // dangle.
        uchar* p = reinterpret_cast<uchar*>(out.data()) + at + 4 * HEADER_WORDS;
        const qint32* s = samples + first;
        if (per_word == 1) {
            for (int i = 0; i < m; ++i)
                qToBigEndian<quint32>(static_cast<quint32>(s[i]), p + 4 * i);
        } else {
            for (int i = 0; i < words; ++i) {
                const quint16 hi = static_cast<quint16>(s[2 * i]);
                // An odd last sample shares its word with a zero. The packet carries no sample
                // count, so the parser returns that zero as a sample too.
                const quint16 lo = 2 * i + 1 < m ? static_cast<quint16>(s[2 * i + 1]) : 0;
                qToBigEndian<quint32>((quint32(hi) << 16) | lo, p + 4 * i);
            }
        }
    }
    return count;
}

bool VrtParser::feed(const char* data, qsizetype size) {
    if (broken())
        return false;
    // Drop what was consumed before growing, so the buffer stays near one packet in size.
    if (m_pos > 0 && (m_pos > (1 << 16) || m_pos == m_buffer.size())) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(data, size);
    while (m_buffer.size() - m_pos >= 4) {
        const uchar* p = reinterpret_cast<const uchar*>(m_buffer.constData()) + m_pos;
        const quint32 header = word_at(p, 0);
        const int words = static_cast<int>(header & 0xFFFF);
        // A smaller size would let parse_one() read header words beyond the packet, and a size of
        // 0 would never advance m_pos, looping forever.
        if (words < HEADER_WORDS) {
            m_error = QString("data packet size field %1 is below the header size").arg(words);
            return false;
        }
        // Checked before waiting for the body, so an impossible size fails at once instead of
        // holding bytes for a packet that never completes.
        if (words > MAX_PACKET_WORDS) {
            m_error = QString("data packet size field %1 exceeds the maximum %2")
                          .arg(words)
                          .arg(MAX_PACKET_WORDS);
            return false;
        }
        // m_pos stays on the header of the incomplete packet, so the next feed() reads it again
        // with more bytes behind it.
        if (m_buffer.size() - m_pos < qsizetype(words) * 4)
            break;
        if (!parse_one(p, words))
            return false;
        m_pos += qsizetype(words) * 4;
    }
    return true;
}

// Needs a complete packet of at least HEADER_WORDS words at p, which feed() has checked. On
// failure it sets m_error and adds nothing to m_out.
bool VrtParser::parse_one(const uchar* p, int words) {
    VrtPacket pkt;
    const quint32 header = word_at(p, 0);
    const quint32 type = header >> 28;
    pkt.stream_id = word_at(p, 1);
    pkt.tag = word_at(p, 2);
    pkt.count = static_cast<int>((header >> 16) & 0xF);
    pkt.tsi = word_at(p, 3);
    pkt.tsf = static_cast<qint64>((quint64(word_at(p, 4)) << 32) | word_at(p, 5));
    const int payload = words - HEADER_WORDS;
    const uchar* body = p + 4 * HEADER_WORDS;
    if (type == static_cast<quint32>(PacketType::Context)) {
        pkt.type = PacketType::Context;
        // The payload must be whole fields, each a code word and two value words; a remainder
        // would make the loop below read past the packet.
        if (payload % CONTEXT_FIELD_WORDS != 0 ||
            payload / CONTEXT_FIELD_WORDS > MAX_CONTEXT_FIELDS) {
            m_error = QString("context packet of %1 words has a malformed size").arg(words);
            return false;
        }
        for (int i = 0; i < payload; i += CONTEXT_FIELD_WORDS) {
            const quint32 code = qFromBigEndian<quint32>(body + 4 * i);
            const quint64 bits = (quint64(qFromBigEndian<quint32>(body + 4 * i + 4)) << 32) |
                                 qFromBigEndian<quint32>(body + 4 * i + 8);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            pkt.fields.emplace_back(code, v);
        }
    } else if (type == static_cast<quint32>(PacketType::IfData)) {
        pkt.type = PacketType::IfData;
        if (stream_name(pkt.stream_id).isEmpty()) {
            m_error = QString("data packet with unknown stream id 0x%1").arg(pkt.stream_id, 0, 16);
            return false;
        }
        if (samples_per_word(pkt.stream_id) == 1) {
            pkt.samples.resize(payload);
            for (int i = 0; i < payload; ++i)
                pkt.samples[i] = static_cast<qint32>(qFromBigEndian<quint32>(body + 4 * i));
        } else {
            pkt.samples.resize(2 * payload);
            for (int i = 0; i < payload; ++i) {
                const quint32 w = qFromBigEndian<quint32>(body + 4 * i);
                // The cast to qint16 restores the sign: 0xFFFE becomes -2, not 65534.
                pkt.samples[2 * i] = static_cast<qint16>(w >> 16);
                pkt.samples[2 * i + 1] = static_cast<qint16>(w & 0xFFFF);
            }
        }
    } else {
        m_error = QString("packet of unknown type %1").arg(type);
        return false;
    }
    m_out.push_back(std::move(pkt));
    return true;
}

bool VrtParser::pending_tag(quint32* tag) const {
    // The tag is the third word, so 12 bytes are enough even while the rest of the header is still
    // due.
    if (broken() || pending_bytes() < 12)
        return false;
    *tag = word_at(reinterpret_cast<const uchar*>(m_buffer.constData()) + m_pos, 2);
    return true;
}

std::vector<VrtPacket> VrtParser::take() {
    std::vector<VrtPacket> out;
    // The swap leaves m_out empty, so no packet is handed out twice.
    out.swap(m_out);
    return out;
}

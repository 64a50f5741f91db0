#pragma once
// Building and parsing the data channel's packets (layout in docs/protocol.md). The parser takes
// bytes as they arrive, in any split, and refuses any packet whose size field cannot be right,
// without ever reading past what it was given. Value types, any thread.

#include "device/protocol.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <utility>
#include <vector>

struct VrtPacket {
    nrxproto::PacketType type = nrxproto::PacketType::IfData;
    quint32 stream_id = 0;
    quint32 tag = 0;
    int count = 0; // packet count from the header, 0..15
    qint64 tsi = 0;
    qint64 tsf = 0;
    // IF data: samples decoded from the payload (I/Q interleaved).
    QVector<qint32> samples;
    // Context: (field code, value) in packet order.
    std::vector<std::pair<quint32, double>> fields;
};

// Encodes a context packet. At most MAX_CONTEXT_FIELDS fields.
QByteArray encode_context(quint32 tag, qint64 tsi, qint64 tsf, int count,
                          const std::vector<std::pair<quint32, double>>& fields);
// Encodes IF data packets for samples [first, first + n) of a block; the payload of each packet
// stays within MAX_PAYLOAD_WORDS, so a long block gives several packets appended to out. Their
// packet counts run from first_count upwards (modulo 16); returns the count after the last one.
int encode_data(QByteArray& out, nrxproto::StreamId stream, quint32 tag, qint64 tsi, qint64 tsf,
                const qint32* samples, int n, int first_count = 0);

// Incremental parser of the data channel.
class VrtParser {
public:
    // Appends bytes; returns false (and sets error()) when the stream is broken. After an error
    // the parser stays broken: the stream's framing cannot be trusted again.
    bool feed(const char* data, qsizetype size);
    bool feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }
    // Takes the packets parsed so far.
    std::vector<VrtPacket> take();
    const QString& error() const { return m_error; }
    bool broken() const { return !m_error.isEmpty(); }
    // Bytes held waiting for the rest of a packet.
    qsizetype pending_bytes() const { return m_buffer.size() - m_pos; }
    // The tag of the packet whose start is held (its header has arrived), so a slowly arriving
    // packet can count as progress of its request; false when none is.
    bool pending_tag(quint32* tag) const;

private:
    bool parse_one(const uchar* p, int words);
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    std::vector<VrtPacket> m_out;
    QString m_error;
};

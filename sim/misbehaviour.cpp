#include "simulator.h"

#include "packets.h"

#include <QTcpSocket>
#include <QTimer>

using namespace nrxproto;

namespace {
const std::pair<const char*, Misbehaviour> MISBEHAVIOURS[] = {
    {"none", Misbehaviour::None},
    {"close-mid-packet", Misbehaviour::CloseMidPacket},
    {"stall-mid-reply", Misbehaviour::StallMidReply},
    {"reply-late", Misbehaviour::ReplyLate},
    {"byte-at-a-time", Misbehaviour::ByteAtATime},
    {"size-too-small", Misbehaviour::SizeTooSmall},
    {"size-too-large", Misbehaviour::SizeTooLarge},
    {"size-huge", Misbehaviour::SizeHuge},
    {"endless-line", Misbehaviour::EndlessLine},
    {"refuse-connections", Misbehaviour::RefuseConnections},
    {"stale-after-retune", Misbehaviour::StaleAfterRetune},
    {"skip-counts", Misbehaviour::SkipCounts},
    {"flood", Misbehaviour::Flood},
    {"restart-mid-capture", Misbehaviour::RestartMidCapture},
    {"wait-forever", Misbehaviour::WaitForever},
    {"discovery-junk", Misbehaviour::DiscoveryJunk},
    {"discovery-oversized", Misbehaviour::DiscoveryOversized},
};
constexpr qint64 FLOOD_BACKLOG = 4 << 20; // bytes queued for the client at most
} // namespace

bool misbehaviour_from_name(const QString& name, Misbehaviour* out) {
    for (const auto& [text, m] : MISBEHAVIOURS)
        if (name == QLatin1String(text)) {
            *out = m;
            return true;
        }
    return false;
}

QStringList misbehaviour_names() {
    QStringList names;
    for (const auto& entry : MISBEHAVIOURS)
        names << QString::fromLatin1(entry.first);
    return names;
}

void NrxSimulator::set_misbehaviour(Misbehaviour m) {
    m_options.misbehaviour = m;
    m_hostile = false;
    m_stalled = false;
    // A restart switched on while a client captures comes in the third block from now, not the
    // third of the connection (long gone by then).
    m_block_number = 0;
}

void NrxSimulator::send(QTcpSocket* socket, const QByteArray& bytes) {
    if (!socket || bytes.isEmpty())
        return;
    if (m_options.misbehaviour != Misbehaviour::ByteAtATime) {
        socket->write(bytes);
        return;
    }
    const bool idle = m_slow.isEmpty();
    m_slow.append({QPointer<QTcpSocket>(socket), bytes});
    if (idle)
        QTimer::singleShot(0, this, &NrxSimulator::drain_slowly);
}

void NrxSimulator::drain_slowly() {
    while (!m_slow.isEmpty() && (!m_slow.first().first || m_slow.first().second.isEmpty()))
        m_slow.removeFirst();
    if (m_slow.isEmpty())
        return;
    auto& [socket, bytes] = m_slow.first();
    socket->write(bytes.left(1));
    socket->flush();
    bytes.remove(0, 1);
    QTimer::singleShot(0, this, &NrxSimulator::drain_slowly);
}

void NrxSimulator::flood() {
    // A socket the client has closed lingers until its deferred delete and takes no more bytes:
    // the flood ends with the connection.
    if (!misbehaving(Misbehaviour::Flood) || !m_data ||
        m_data->state() != QAbstractSocket::ConnectedState)
        return;
    // Data of a request nobody made, as fast as the client takes it.
    static const QByteArray chunk = [] {
        QByteArray out;
        QVector<qint32> samples(nrxproto::MAX_PAYLOAD_WORDS, 1000);
        for (int i = 0; i < 16; ++i)
            simwire::append_data(out, nrxproto::StreamId::I24, 0xFFFFFFF0u, 0, 0,
                                 samples.constData(), samples.size(), i);
        return out;
    }();
    while (m_data->bytesToWrite() < FLOOD_BACKLOG)
        if (m_data->write(chunk) < 0)
            return;
    QTimer::singleShot(1, this, &NrxSimulator::flood);
}

#include "device/nrx_link.h"

#include "device/protocol.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>

#include <cmath>
#include <limits>
#include <vector>

// Debug records only when asked for (-v, or a filter rule): a client of the library that sets no
// rules of its own gets no debug records.
Q_LOGGING_CATEGORY(lcLink, "nrx.link", QtInfoMsg)

using namespace nrxproto;

namespace {
constexpr int CHECK_INTERVAL_MS = 50;
}

NrxLink::NrxLink(int timeout_ms, QObject* parent) : QObject(parent), m_timeout_ms(timeout_ms) {
    m_clock.start();
    m_checker.setInterval(CHECK_INTERVAL_MS);
    QObject::connect(&m_checker, &QTimer::timeout, this, &NrxLink::check_deadlines);
}

NrxLink::~NrxLink() {
    m_closed = true;
    if (m_control)
        m_control->abort();
    if (m_data)
        m_data->abort();
}

bool NrxLink::is_open() const {
    return !m_closed && m_control && m_control->state() == QAbstractSocket::ConnectedState;
}

void NrxLink::open_control(const QString& host, quint16 port, std::function<void()> ready,
                           std::function<void(const QString&)> failed) {
    m_host = host;
    m_control = new QTcpSocket(this);
    m_opening_failed = failed;
    auto done = std::make_shared<bool>(false);
    QObject::connect(m_control, &QTcpSocket::connected, this, [this, done, ready] {
        if (*done)
            return;
        *done = true;
        m_opening_failed = nullptr;
        ready();
    });
    QObject::connect(m_control, &QTcpSocket::errorOccurred, this,
                     [this, done](QAbstractSocket::SocketError) {
                         if (!*done) {
                             *done = true;
                             auto f = std::move(m_opening_failed);
                             m_opening_failed = nullptr;
                             const QString why = m_control->errorString();
                             m_closed = true;
                             m_control->abort();
                             if (f)
                                 f(why);
                             return;
                         }
                         fail_link(m_control->errorString());
                     });
    QObject::connect(m_control, &QTcpSocket::disconnected, this,
                     [this] { fail_link("the analyzer closed the control connection"); });
    QObject::connect(m_control, &QTcpSocket::readyRead, this, &NrxLink::control_ready_read);
    QTimer::singleShot(m_timeout_ms, this, [this, done] {
        if (*done)
            return;
        *done = true;
        auto f = std::move(m_opening_failed);
        m_opening_failed = nullptr;
        m_closed = true;
        m_control->abort();
        if (f)
            f("connection timed out");
    });
    m_control->connectToHost(host, port);
}

void NrxLink::open_data(quint16 port, const QString& session, std::function<void()> ready,
                        std::function<void(const QString&)> failed) {
    m_data = new QTcpSocket(this);
    auto done = std::make_shared<bool>(false);
    QObject::connect(m_data, &QTcpSocket::connected, this, [this, done, ready, session] {
        if (*done)
            return;
        *done = true;
        m_data->write("SESSION " + session.toLatin1() + "\n");
        ready();
    });
    QObject::connect(m_data, &QTcpSocket::errorOccurred, this,
                     [this, done, failed](QAbstractSocket::SocketError) {
                         if (!*done) {
                             *done = true;
                             failed(m_data->errorString());
                             return;
                         }
                         fail_link(m_data->errorString());
                     });
    QObject::connect(m_data, &QTcpSocket::disconnected, this,
                     [this] { fail_link("the analyzer closed the data connection"); });
    QObject::connect(m_data, &QTcpSocket::readyRead, this, &NrxLink::data_ready_read);
    QTimer::singleShot(m_timeout_ms, this, [done, failed] {
        if (*done)
            return;
        *done = true;
        failed("data connection timed out");
    });
    m_data->connectToHost(m_host, port);
}

void NrxLink::request(const QString& command, Reply reply) {
    if (!is_open()) {
        QTimer::singleShot(0, this, [reply] { reply(false, "not connected"); });
        return;
    }
    const quint32 tag = m_next_tag++;
    const qint64 now = m_clock.elapsed();
    m_pending[tag] = Pending{std::move(reply), now + m_timeout_ms, now};
    qCDebug(lcLink).noquote() << "request" << tag << command.left(200);
    m_control->write(QByteArray::number(tag) + ' ' + command.toUtf8() + '\n');
    arm_checker();
}

void NrxLink::request_block(const QString& command, int samples, BlockResult result) {
    if (!is_open() || !m_data) {
        QTimer::singleShot(0, this, [result] { result(false, "not connected", CaptureData()); });
        return;
    }
    const quint32 tag = m_next_tag++;
    Block b;
    b.result = std::move(result);
    b.requested = samples;
    b.last_progress = b.sent = m_clock.elapsed();
    m_blocks[tag] = std::move(b);
    qCDebug(lcLink).noquote() << "block request" << tag << command.left(200);
    m_control->write(QByteArray::number(tag) + ' ' + command.toUtf8() + '\n');
    arm_checker();
}

void NrxLink::cancel_blocks() {
    m_blocks.clear();
}

void NrxLink::close() {
    if (m_closed)
        return;
    qCDebug(lcLink) << "closing the link to" << m_host << "with" << m_pending.size()
                    << "requests and" << m_blocks.size() << "blocks outstanding";
    m_closed = true;
    m_pending.clear();
    m_blocks.clear();
    m_checker.stop();
    if (m_control) {
        m_control->disconnect(this);
        // Commands queued just before closing (a reset on detach) must still reach the analyzer;
        // abort() alone would drop them with the unsent buffer.
        if (m_control->state() == QAbstractSocket::ConnectedState)
            m_control->flush();
        m_control->abort();
    }
    if (m_data) {
        m_data->disconnect(this);
        m_data->abort();
    }
}

void NrxLink::arm_checker() {
    if (!m_checker.isActive())
        m_checker.start();
}

void NrxLink::control_ready_read() {
    QPointer<NrxLink> self(this);
    m_line_buffer.append(m_control->readAll());
    qsizetype start = 0;
    while (true) {
        const qsizetype nl = m_line_buffer.indexOf('\n', start);
        if (nl < 0)
            break;
        const QByteArray line = m_line_buffer.mid(start, nl - start);
        start = nl + 1;
        handle_line(line);
        if (!self || m_closed)
            return;
    }
    m_line_buffer.remove(0, start);
    if (m_line_buffer.size() >= MAX_LINE_LENGTH)
        fail_link(QString("reply line longer than %1 bytes").arg(MAX_LINE_LENGTH));
}

void NrxLink::handle_line(const QByteArray& raw) {
    QByteArray line = raw;
    if (line.endsWith('\r'))
        line.chop(1);
    const qsizetype sp = line.indexOf(' ');
    bool ok = false;
    const quint32 tag = line.left(sp < 0 ? line.size() : sp).toUInt(&ok);
    if (!ok || sp < 0) {
        qCDebug(lcLink) << "ignoring malformed reply line" << line.left(80);
        return;
    }
    QByteArray rest = line.mid(sp + 1);
    const qsizetype sp2 = rest.indexOf(' ');
    const QByteArray word = sp2 < 0 ? rest : rest.left(sp2);
    const QString text = sp2 < 0 ? QString() : QString::fromUtf8(rest.mid(sp2 + 1));

    auto p = m_pending.find(tag);
    if (p != m_pending.end()) {
        Reply reply = std::move(p->second.reply);
        qCDebug(lcLink).noquote() << "reply" << tag << QString::fromUtf8(word) << text.left(200)
                                  << "after" << m_clock.elapsed() - p->second.sent << "ms";
        m_pending.erase(p);
        if (word == REPLY_OK)
            reply(true, text);
        else if (word == REPLY_ERR)
            reply(false, text.isEmpty() ? QString("the analyzer refused the command") : text);
        else
            reply(false, "malformed reply: " + QString::fromUtf8(line.left(80)));
        return;
    }
    auto b = m_blocks.find(tag);
    if (b != m_blocks.end()) {
        qCDebug(lcLink).noquote() << "block reply" << tag << QString::fromUtf8(word)
                                  << text.left(200);
        if (word == REPLY_OK || word == REPLY_WAIT) {
            b->second.accepted = true;
            b->second.last_progress = m_clock.elapsed();
        } else {
            finish_block(tag, false,
                         word == REPLY_ERR ? text : "malformed reply: " + QString::fromUtf8(word));
        }
        return;
    }
    qCDebug(lcLink) << "dropping reply to an expired request" << tag;
}

void NrxLink::data_ready_read() {
    QPointer<NrxLink> self(this);
    const QByteArray bytes = m_data->readAll();
    m_data_activity = m_clock.elapsed();
    if (!m_parser.feed(bytes)) {
        fail_link(m_parser.error());
        return;
    }
    std::vector<VrtPacket> packets = m_parser.take();
    for (VrtPacket& pkt : packets) {
        handle_packet(pkt);
        if (!self || m_closed)
            return;
    }
}

void NrxLink::handle_packet(VrtPacket& pkt) {
    auto it = m_blocks.find(pkt.tag);
    if (it == m_blocks.end())
        return; // a block nobody waits for any more (cancelled or timed out)
    Block& b = it->second;
    b.last_progress = m_clock.elapsed();
    if (pkt.type == PacketType::Context) {
        OptionMap& ctx = b.data.context_pkt;
        for (const auto& [code, value] : pkt.fields) {
            switch (static_cast<ContextField>(code)) {
            case ContextField::RefLevel:
                ctx.insert("reflevel", value);
                break;
            case ContextField::RfFreq:
                ctx.insert("rffreq", value);
                break;
            case ContextField::SampleRate:
                ctx.insert("samplerate", value);
                break;
            case ContextField::Bandwidth:
                ctx.insert("bandwidth", value);
                break;
            case ContextField::Samples:
                // Anything but the count we asked for fails the block below.
                b.expected = value == b.requested ? b.requested : 0;
                ctx.insert("samples", qlonglong(b.expected));
                break;
            case ContextField::Decimation:
                ctx.insert("decimation", qlonglong(value));
                break;
            case ContextField::Overrange:
                ctx.insert("overrange", value != 0.0);
                break;
            case ContextField::UsableStart:
                ctx.insert("usable_start", value);
                break;
            case ContextField::UsableStop:
                ctx.insert("usable_stop", value);
                break;
            case ContextField::RfeMode:
                // An unknown code (also NaN or out of int range) gives an empty name.
                ctx.insert("rfe_mode", value >= 0 && value <= 2 && value == std::floor(value)
                                           ? rfe_mode_name(static_cast<int>(value))
                                           : QString());
                break;
            default:
                if (const GpsField* gps = gps_field(code))
                    ctx.insert(QString::fromLatin1(gps->name), value);
                break; // fields a newer analyzer adds are skipped
            }
        }
        if (b.expected <= 0 || b.expected > MAX_BLOCK_SAMPLES) {
            finish_block(
                pkt.tag, false,
                QString("context does not announce the %1 samples asked for").arg(b.requested));
            return;
        }
        b.data.data_pkt.tsi = pkt.tsi;
        b.data.data_pkt.tsf = pkt.tsf;
        b.data.data_pkt.sample_rate = ctx.value("samplerate", 0.0).toDouble();
        b.data.data_pkt.reflevel =
            ctx.value("reflevel", std::numeric_limits<double>::quiet_NaN()).toDouble();
        return;
    }
    if (b.expected < 0) {
        finish_block(pkt.tag, false, "data arrived before its context");
        return;
    }
    DataPacket& d = b.data.data_pkt;
    const QString stream = stream_name(pkt.stream_id);
    if (!d.stream_id.isEmpty() && d.stream_id != stream) {
        finish_block(pkt.tag, false, "data format changed within a block");
        return;
    }
    d.stream_id = stream;
    const int values_per_sample = d.is_iq() ? 2 : 1;
    const qsizetype wanted = qsizetype(b.expected) * values_per_sample - d.samples.size();
    // The last word of a 16-bit stream may carry one padding value.
    const qsizetype slack = values_per_sample == 1 && stream != VRT_IFDATA_I24 ? 1 : 0;
    if (pkt.samples.size() > wanted + slack) {
        finish_block(pkt.tag, false,
                     QString("data packet larger than its block (%1 values, %2 expected)")
                         .arg(pkt.samples.size())
                         .arg(wanted));
        return;
    }
    if (d.samples.isEmpty())
        d.samples.reserve(qsizetype(b.expected) * values_per_sample);
    const qsizetype take = std::min<qsizetype>(pkt.samples.size(), wanted);
    const qsizetype at = d.samples.size();
    d.samples.resize(at + take);
    std::copy_n(pkt.samples.constData(), take, d.samples.data() + at);
    if (d.samples.size() == qsizetype(b.expected) * values_per_sample) {
        b.data.present = true;
        finish_block(pkt.tag, true, QString());
    }
}

void NrxLink::finish_block(quint32 tag, bool ok, const QString& error) {
    auto it = m_blocks.find(tag);
    if (it == m_blocks.end())
        return;
    Block b = std::move(it->second);
    m_blocks.erase(it);
    if (ok)
        qCDebug(lcLink) << "block" << tag << "complete:" << b.data.data_pkt.sample_count()
                        << "samples after" << m_clock.elapsed() - b.sent << "ms";
    else
        qCDebug(lcLink).noquote() << "block" << tag << "failed after" << m_clock.elapsed() - b.sent
                                  << "ms:" << error;
    b.result(ok, error, ok ? b.data : CaptureData());
}

void NrxLink::check_deadlines() {
    QPointer<NrxLink> self(this);
    const qint64 now = m_clock.elapsed();
    std::vector<quint32> expired;
    for (const auto& [tag, p] : m_pending)
        if (now >= p.deadline)
            expired.push_back(tag);
    for (quint32 tag : expired) {
        auto it = m_pending.find(tag);
        if (it == m_pending.end())
            continue;
        Reply reply = std::move(it->second.reply);
        m_pending.erase(it);
        qCDebug(lcLink) << "request" << tag << "timed out after" << m_timeout_ms << "ms";
        reply(false, "the analyzer did not answer in time");
        if (!self)
            return;
    }
    expired.clear();
    for (const auto& [tag, b] : m_blocks)
        if (now - std::max(b.last_progress, m_data_activity) >= m_timeout_ms)
            expired.push_back(tag);
    for (quint32 tag : expired) {
        finish_block(tag, false, "the analyzer stopped delivering data");
        if (!self)
            return;
    }
    if (m_pending.empty() && m_blocks.empty())
        m_checker.stop();
}

void NrxLink::fail_link(const QString& error) {
    if (m_closed)
        return;
    QPointer<NrxLink> self(this);
    m_closed = true;
    m_checker.stop();
    auto pending = std::move(m_pending);
    auto blocks = std::move(m_blocks);
    m_pending.clear();
    m_blocks.clear();
    if (m_control) {
        m_control->disconnect(this);
        m_control->abort();
    }
    if (m_data) {
        m_data->disconnect(this);
        m_data->abort();
    }
    qCWarning(lcLink) << "link to" << m_host << "lost:" << error;
    for (auto& [tag, p] : pending) {
        p.reply(false, error);
        if (!self)
            return;
    }
    for (auto& [tag, b] : blocks) {
        b.result(false, error, CaptureData());
        if (!self)
            return;
    }
    emit lost(error);
}

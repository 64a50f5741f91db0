#include "device/nrx_link.h"

#include "device/protocol.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// Debug records only when asked for (-v, or a filter rule): a client of the library that sets no
// rules of its own gets no debug records.
Q_LOGGING_CATEGORY(lcLink, "nrx.link", QtInfoMsg)

using namespace nrxproto;

namespace {
constexpr int CHECK_INTERVAL_MS = 50;
// Far below the allocator's threshold for blocks of their own: the slices reuse the same memory.
constexpr qint64 READ_SLICE_BYTES = 256 * 1024;
} // namespace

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
    send_line(tag, command);
    arm_checker();
}

void NrxLink::request_block(const QString& command, const BlockExpectation& expect,
                            BlockResult result) {
    if (!is_open() || !m_data) {
        QTimer::singleShot(0, this, [result] { result(false, "not connected", CaptureData()); });
        return;
    }
    const quint32 tag = m_next_tag++;
    Block b;
    b.result = std::move(result);
    b.asked = expect;
    b.last_progress = b.sent = m_clock.elapsed();
    m_blocks[tag] = std::move(b);
    qCDebug(lcLink).noquote() << "block request" << tag << command.left(200);
    send_line(tag, command);
    arm_checker();
}

void NrxLink::send_line(quint32 tag, const QString& command) {
    m_control->write(QByteArray::number(tag) + ' ' + command.toUtf8() + '\n');
    // Written at once rather than from the socket's write notification: a request per block
    // would otherwise cost the event loop another pass (the notifier switched on, woken for,
    // switched off) for a line the kernel takes whole.
    m_control->flush();
}

void NrxLink::start_head_clock() {
    if (!m_blocks.empty())
        m_blocks.begin()->second.last_progress = m_clock.elapsed();
}

void NrxLink::cancel_blocks() {
    m_blocks.clear();
}

quint32 NrxLink::request_stream(const QString& command, StreamPacket packet, StreamEnded ended) {
    if (!is_open() || !m_data) {
        QTimer::singleShot(0, this, [ended] { ended("not connected"); });
        return 0;
    }
    const quint32 tag = m_next_tag++;
    m_streams[tag] = Stream{std::move(packet), std::move(ended), m_clock.elapsed()};
    qCDebug(lcLink).noquote() << "stream request" << tag << command.left(200);
    send_line(tag, command);
    arm_checker();
    return tag;
}

void NrxLink::end_stream(quint32 tag) {
    m_streams.erase(tag);
}

void NrxLink::finish_stream(quint32 tag, const QString& error) {
    auto it = m_streams.find(tag);
    if (it == m_streams.end())
        return;
    StreamEnded ended = std::move(it->second.ended);
    m_streams.erase(it);
    qCDebug(lcLink).noquote() << "stream" << tag << "ended:" << error;
    if (ended)
        ended(error);
}

void NrxLink::close() {
    if (m_closed)
        return;
    qCDebug(lcLink) << "closing the link to" << m_host << "with" << m_pending.size()
                    << "requests and" << m_blocks.size() << "blocks outstanding";
    m_closed = true;
    m_pending.clear();
    m_blocks.clear();
    m_streams.clear();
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
    if (!m_checker.isActive()) {
        m_last_check = m_clock.elapsed();
        m_checker.start();
    }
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
    if (m_line_buffer.size() >= MAX_LINE_LENGTH) {
        fail_link(QString("reply line longer than %1 bytes").arg(MAX_LINE_LENGTH));
        return;
    }
    // A long reply arriving slowly is progress of its request: its time-out runs from the last
    // bytes of it. A reply that stops halfway still runs out.
    const qsizetype sp = m_line_buffer.indexOf(' ');
    if (sp > 0) {
        bool ok = false;
        const quint32 tag = m_line_buffer.left(sp).toUInt(&ok);
        auto p = ok ? m_pending.find(tag) : m_pending.end();
        if (p != m_pending.end())
            p->second.deadline = m_clock.elapsed() + m_timeout_ms;
    }
}

void NrxLink::handle_line(const QByteArray& raw) {
    ReplyLine reply_line;
    if (!parse_reply_line(raw, &reply_line)) {
        qCDebug(lcLink) << "ignoring malformed reply line" << raw.left(80);
        return;
    }
    const quint32 tag = reply_line.tag;
    const QByteArray& word = reply_line.word;
    const QString& text = reply_line.text;
    const QByteArray& line = raw;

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
        Block& block = b->second;
        if (word == REPLY_OK || word == REPLY_WAIT) {
            // Accepting a block is progress once; only a block that waits for its trigger may
            // be kept alive by WAIT, so an analyzer repeating either cannot stall a capture.
            const bool progress = word == REPLY_OK ? !block.accepted : block.asked.may_wait;
            block.accepted = true;
            if (progress)
                block.last_progress = m_clock.elapsed();
        } else {
            finish_block(tag, false,
                         word == REPLY_ERR ? text : "malformed reply: " + QString::fromUtf8(word));
        }
        return;
    }
    auto st = m_streams.find(tag);
    if (st != m_streams.end()) {
        if (word == REPLY_OK)
            st->second.last_progress = m_clock.elapsed();
        else
            finish_stream(tag, word == REPLY_ERR ? (text.isEmpty() ? QString("stream ended") : text)
                                                 : "malformed reply: " + QString::fromUtf8(word));
        return;
    }
    qCDebug(lcLink) << "dropping reply to an expired request" << tag;
}

void NrxLink::data_ready_read() {
    QPointer<NrxLink> self(this);
    m_last_data = m_clock.elapsed();
    // What the socket holds is taken a slice at a time, each parsed and handed on before the
    // next is read: all of it at once (megabytes while a large block's spectrum was computed)
    // held the raw bytes, their packets and the block being assembled side by side.
    while (m_data->bytesAvailable() > 0) {
        // No more than is there: read() makes room for as much as it is asked for.
        const QByteArray bytes = m_data->read(std::min(m_data->bytesAvailable(), READ_SLICE_BYTES));
        if (bytes.isEmpty())
            break;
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
    // A packet of a block still arriving, however slowly, is progress of that block.
    quint32 tag = 0;
    if (m_parser.pending_tag(&tag)) {
        auto it = m_blocks.find(tag);
        if (it != m_blocks.end())
            it->second.last_progress = m_clock.elapsed();
    }
}

void NrxLink::handle_packet(VrtPacket& pkt) {
    auto st = m_streams.find(pkt.tag);
    if (st != m_streams.end()) {
        st->second.last_progress = m_clock.elapsed();
        // A copy: the handler may end its own stream.
        const StreamPacket handler = st->second.packet;
        handler(pkt);
        return;
    }
    auto it = m_blocks.find(pkt.tag);
    if (it == m_blocks.end())
        return; // a block nobody waits for any more (cancelled or timed out)
    Block& b = it->second;
    b.last_progress = m_clock.elapsed();
    if (pkt.type == PacketType::Context) {
        QString error;
        if (b.expected >= 0)
            error = "a second context arrived within a block";
        else if (!take_context(b, pkt, &error))
            b.expected = 0;
        if (!error.isEmpty()) {
            finish_block(pkt.tag, false, error);
            return;
        }
        b.data.data_pkt.tsi = pkt.tsi;
        b.data.data_pkt.tsf = pkt.tsf;
        const OptionMap& ctx = b.data.context_pkt;
        b.data.data_pkt.sample_rate = ctx.value("samplerate", 0.0).toDouble();
        b.data.data_pkt.reflevel =
            ctx.value("reflevel", std::numeric_limits<double>::quiet_NaN()).toDouble();
        return;
    }
    if (b.expected < 0) {
        finish_block(pkt.tag, false, "data arrived before its context");
        return;
    }
    if (pkt.count != b.next_count) {
        // A lost, repeated or reordered packet would splice the wrong samples into the block.
        finish_block(pkt.tag, false,
                     QString("data packet count %1 where %2 was expected (a packet was lost, "
                             "repeated or reordered)")
                         .arg(pkt.count)
                         .arg(b.next_count));
        return;
    }
    b.next_count = (b.next_count + 1) & 0xF;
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
    const qsizetype take = std::min<qsizetype>(pkt.samples.size(), wanted);
    if (d.samples.isEmpty() && take == wanted) {
        // The block in one packet (the usual case): its samples are taken over, not copied.
        d.samples = std::move(pkt.samples);
        d.samples.resize(take);
    } else {
        if (d.samples.isEmpty())
            d.samples.reserve(qsizetype(b.expected) * values_per_sample);
        const qsizetype at = d.samples.size();
        d.samples.resize(at + take);
        std::copy_n(pkt.samples.constData(), take, d.samples.data() + at);
    }
    if (d.samples.size() == qsizetype(b.expected) * values_per_sample) {
        b.data.present = true;
        finish_block(pkt.tag, true, QString());
    }
}

namespace {
// How far a block's announced sample rate may lie from the one asked for, relative.
constexpr double SAMPLE_RATE_TOLERANCE = 0.01;
// The largest reference level (magnitude, dBm) a context may announce.
constexpr double MAX_REFERENCE_LEVEL_DB = 200.0;
} // namespace

bool NrxLink::take_context(Block& b, const VrtPacket& pkt, QString* error) {
    OptionMap& ctx = b.data.context_pkt;
    const BlockExpectation& asked = b.asked;
    double samples = std::numeric_limits<double>::quiet_NaN();
    double rate = samples, freq = samples, decimation = samples, mode = samples;
    bool has_decimation = false, has_mode = false;
    for (const auto& [code, value] : pkt.fields) {
        switch (static_cast<ContextField>(code)) {
        case ContextField::RefLevel:
            ctx.insert("reflevel", value);
            break;
        case ContextField::RfFreq:
            freq = value;
            ctx.insert("rffreq", value);
            break;
        case ContextField::SampleRate:
            rate = value;
            ctx.insert("samplerate", value);
            break;
        case ContextField::Bandwidth:
            ctx.insert("bandwidth", value);
            break;
        case ContextField::Samples:
            samples = value;
            break;
        case ContextField::Decimation:
            decimation = value;
            has_decimation = true;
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
            mode = value;
            has_mode = true;
            break;
        default:
            if (const GpsField* gps = gps_field(code))
                ctx.insert(QString::fromLatin1(gps->name), value);
            break; // fields a newer analyzer adds are skipped
        }
    }
    // Whole numbers are compared as doubles: a NaN or a value beyond int never reaches a cast.
    if (!(samples == asked.samples) || asked.samples <= 0 || asked.samples > MAX_BLOCK_SAMPLES) {
        *error = QString("context does not announce the %1 samples asked for").arg(asked.samples);
        return false;
    }
    b.expected = asked.samples;
    ctx.insert("samples", qlonglong(b.expected));
    if (!(rate > 0.0) || !std::isfinite(rate)) {
        *error = "context of the block carries no valid sample rate";
        return false;
    }
    if (std::isfinite(asked.sample_rate) &&
        !(std::abs(rate - asked.sample_rate) <= SAMPLE_RATE_TOLERANCE * asked.sample_rate)) {
        *error = QString("context sample rate %1 Hz is not the %2 Hz of the block asked for")
                     .arg(rate, 0, 'g', 6)
                     .arg(asked.sample_rate, 0, 'f', 0);
        return false;
    }
    // No analyzer's ADC reference lies hundreds of dB away: such a level would turn every
    // reading into nonsense, so the block fails instead.
    const QVariant reflevel = ctx.value("reflevel");
    if (reflevel.isValid() && !(std::abs(reflevel.toDouble()) <= MAX_REFERENCE_LEVEL_DB)) {
        *error = QString("context reference level %1 dBm is beyond any analyzer's")
                     .arg(reflevel.toDouble(), 0, 'g', 6);
        return false;
    }
    // A tuning the analyzer rounds to its own grid is still ours; anything further away answers
    // another request (a stale block after a retune).
    if (std::isfinite(asked.freq) && !(std::abs(freq - asked.freq) <= 0.5 + 1e-9 * asked.freq)) {
        *error = QString("context tuned to %1 Hz, not the %2 Hz asked for")
                     .arg(freq, 0, 'f', 0)
                     .arg(asked.freq, 0, 'f', 0);
        return false;
    }
    if (!has_decimation) {
        if (asked.decimation > 0)
            ctx.insert("decimation", qlonglong(asked.decimation));
    } else if (!(decimation >= 1 && decimation <= MAX_BLOCK_SAMPLES &&
                 decimation == std::floor(decimation)) ||
               (asked.decimation > 0 && decimation != asked.decimation)) {
        *error = QString("context decimation %1 does not match the %2 asked for")
                     .arg(decimation)
                     .arg(asked.decimation);
        return false;
    } else {
        ctx.insert("decimation", qlonglong(decimation));
    }
    // An unknown code (also NaN or out of int range) gives an empty name.
    const QString mode_name = mode >= 0 && mode <= 2 && mode == std::floor(mode)
                                  ? rfe_mode_name(static_cast<int>(mode))
                                  : QString();
    if (has_mode && !asked.rfe_mode.isEmpty() && mode_name != asked.rfe_mode) {
        *error = QString("context is of front-end mode %1, not the %2 asked for")
                     .arg(mode_name.isEmpty() ? QString::number(mode) : mode_name, asked.rfe_mode);
        return false;
    }
    if (has_mode)
        ctx.insert("rfe_mode", mode_name);
    return true;
}

void NrxLink::finish_block(quint32 tag, bool ok, const QString& error) {
    auto it = m_blocks.find(tag);
    if (it == m_blocks.end())
        return;
    const bool head = it == m_blocks.begin();
    Block b = std::move(it->second);
    m_blocks.erase(it);
    if (head)
        start_head_clock();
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
    // When this thread was too busy to look (a long computation, a nested loop), replies may be
    // waiting unread: the time we did not look is not the analyzer's silence.
    const qint64 unseen = now - m_last_check - CHECK_INTERVAL_MS;
    m_last_check = now;
    if (unseen > CHECK_INTERVAL_MS) {
        for (auto& [tag, p] : m_pending)
            p.deadline += unseen;
        if (!m_blocks.empty())
            m_blocks.begin()->second.last_progress += unseen;
        return;
    }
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
    // The analyzer serves blocks in order, so only the oldest one's silence counts; the others
    // start their clocks when their turn comes.
    if (!m_blocks.empty() && now - m_blocks.begin()->second.last_progress >= m_timeout_ms) {
        // A data stream that went silent in the middle of a packet has lost its framing: whatever
        // the analyzer sends next would be read as the rest of that packet, and every block after
        // it would fail or, worse, read misframed samples. Only a new link starts clean.
        if (m_parser.pending_bytes() > 0 && now - m_last_data >= m_timeout_ms) {
            fail_link("the analyzer stopped delivering data in the middle of a data packet");
            return;
        }
        // Nothing queued behind a stuck block will come either. The analyzer is told to drop
        // them all, or it would serve abandoned blocks ahead of the next requests once it
        // recovers, and every later block would time out behind them.
        send_line(m_next_tag++, cmd::ABORT);
        std::vector<quint32> tags;
        for (const auto& entry : m_blocks)
            tags.push_back(entry.first);
        for (quint32 tag : tags) {
            finish_block(tag, false, "the analyzer stopped delivering data");
            if (!self || m_closed)
                return;
        }
    }
    expired.clear();
    for (const auto& [tag, st] : m_streams)
        if (now - st.last_progress >= m_timeout_ms)
            expired.push_back(tag);
    for (quint32 tag : expired) {
        finish_stream(tag, "the analyzer stopped delivering data");
        if (!self)
            return;
    }
    if (m_pending.empty() && m_blocks.empty() && m_streams.empty())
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
    auto streams = std::move(m_streams);
    m_pending.clear();
    m_blocks.clear();
    m_streams.clear();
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
    for (auto& [tag, st] : streams) {
        if (st.ended)
            st.ended(error);
        if (!self)
            return;
    }
    emit lost(error);
}

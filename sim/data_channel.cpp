#include "simulator.h"

#include "packets.h"
#include "sim_model.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cmath>

using namespace nrxproto;

namespace {

constexpr int TRIGGER_POLL_MS = 20;
constexpr int WAIT_HEARTBEAT_MS = 500;
// A pulse trigger fires this close (s of real time) to a switch-on.
constexpr double PULSE_TOLERANCE_S = 0.002;
// A stream never runs further behind than this, nor queues more than this on the data socket:
// beyond, whole packets are skipped (their time stamps show the gap), as a real analyzer's
// buffer overflows when its client does not keep up.
constexpr double STREAM_MAX_LAG_S = 1.0;
constexpr qint64 PS_PER_SECOND = 1000000000000LL;

} // namespace

void NrxSimulator::new_data() {
    while (QTcpSocket* s = m_data_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            if (m_data == s) {
                s->readAll();
                return;
            }
            buffer->append(s->readAll());
            const qsizetype nl = buffer->indexOf('\n');
            if (nl < 0) {
                if (buffer->size() > 128)
                    s->abort();
                return;
            }
            const QByteArray line = buffer->left(nl).trimmed();
            if (line != "SESSION " + m_session || m_session.isEmpty()) {
                s->abort();
                return;
            }
            if (m_data)
                m_data->abort();
            m_data = s;
            pump_blocks();
        });
    }
}

void NrxSimulator::abort_blocks(const QString& reason) {
    m_trigger_timer->stop();
    while (!m_queue.isEmpty())
        reply(m_queue.dequeue().tag, REPLY_ERR, reason);
    m_armed_since = 0;
}

void NrxSimulator::schedule_pump() {
    if (m_pump_scheduled)
        return;
    m_pump_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_pump_scheduled = false;
        pump_blocks();
    });
}

void NrxSimulator::pump_blocks() {
    if (m_stalled)
        return;
    // Heartbeats keep the client's (real) time; triggers and time stamps the scene's.
    const qint64 now_ms = QDateTime::currentMSecsSinceEpoch();
    const double t = scene_time();
    while (!m_queue.isEmpty()) {
        if (!m_data || m_data->state() != QAbstractSocket::ConnectedState)
            return; // the data channel is not bound yet; it pumps when it is
        const PendingBlock& b = m_queue.head();
        bool fire = b.free_run || m_settings.trigger_type == "NONE";
        double delay = 0.0;
        double at = t; // when the block starts
        if (!fire && m_settings.trigger_type == "LEVEL") {
            fire = live_scene().band_power(m_settings.trigger_fstart, m_settings.trigger_fstop, t) >
                   m_settings.trigger_level;
            delay = TRIGGER_POLL_MS / 1000.0 * m_options.speed;
        } else if (!fire) {
            // A pulse: the next switch-on of a burst or an intermittent signal, or one that has
            // just happened (within what one turn of the timer lets pass).
            const double tolerance = PULSE_TOLERANCE_S * m_options.speed;
            delay = -1.0;
            auto consider = [&](double since_on, double until_on) {
                const double d = since_on >= 0 && since_on < tolerance ? 0.0 : until_on;
                delay = delay < 0 ? d : std::min(delay, d);
            };
            const Scene& sc = live_scene();
            // A transmission that is on and was switched on a while ago (a late turn of the
            // timer): the block starts at its switch-on, as an analyzer's capture memory holds
            // the moments before the trigger was seen; started now, it could begin after the
            // transmission ended.
            double edge = -1.0;
            for (const SceneBurst& s : sc.bursts) {
                const double phase = s.period > 0 ? std::fmod(t, s.period) : 0.0;
                if (s.on_at(t) && phase < tolerance)
                    edge = std::max(edge, t - phase);
                consider(s.on_at(t) ? phase : -1.0, s.until_next_on(t));
            }
            for (const SceneIntermittent& s : sc.intermittent) {
                const double rel = t - sc.schedule_origin;
                const double start = s.transmission(qint64(std::floor(rel / s.slot()))).first;
                if (s.on_at(rel))
                    edge = std::max(edge, sc.schedule_origin + start);
                consider(s.on_at(rel) ? rel - start : -1.0, s.until_next_on(rel));
            }
            fire = delay >= 0 && delay < tolerance;
            // The block starts at the switch-on, so it holds what made it fire.
            if (fire)
                at = delay == 0.0 && edge >= 0.0 ? edge : std::ceil((t + delay) * 1000.0) / 1000.0;
            if (delay < 0)
                delay = TRIGGER_POLL_MS / 1000.0 * m_options.speed;
        }
        if (!fire) {
            if (m_armed_since == 0)
                m_armed_since = m_last_wait = now_ms;
            if (now_ms - m_last_wait >= WAIT_HEARTBEAT_MS) {
                reply(b.tag, REPLY_WAIT);
                m_last_wait = now_ms;
                ++m_waits_sent;
            }
            // Clamped before the conversion: a long burst period would not fit the delay's int.
            m_trigger_timer->start(static_cast<int>(
                std::clamp(delay / m_options.speed * 1000.0, 1.0, double(WAIT_HEARTBEAT_MS))));
            return;
        }
        m_armed_since = 0;
        const PendingBlock block = m_queue.dequeue();
        send_block(block, qint64(std::ceil(at * 1000.0 - 1e-6)));
        // One block per turn of the event loop, as an analyzer streams them: a client in the
        // same thread sees each block as it is sent, not a whole sweep at the end.
        schedule_pump();
        return;
    }
}

void NrxSimulator::send_block(const PendingBlock& b, qint64 at_ms) {
    const SimGeometry g = sim_geometry(b.mode, b.decimation);
    const qint64 ms = at_ms;
    const double t = ms / 1000.0;
    const Block blk = synthesize(b.mode, b.freq, b.samples, b.decimation, t);
    const qint64 tsi = ms / 1000;
    const qint64 tsf = (ms % 1000) * 1000000000LL;
    std::vector<std::pair<quint32, double>> fields = {
        {quint32(ContextField::RefLevel), blk.reflevel},
        {quint32(ContextField::RfFreq), b.mode == "DD" ? g.sample_rate / 4 : b.freq},
        {quint32(ContextField::SampleRate), g.sample_rate},
        {quint32(ContextField::Bandwidth), g.bandwidth},
        {quint32(ContextField::Samples), double(b.samples)},
        {quint32(ContextField::Decimation), double(b.decimation)},
        {quint32(ContextField::Overrange), blk.overrange ? 1.0 : 0.0},
        {quint32(ContextField::UsableStart), g.usable_start},
        {quint32(ContextField::UsableStop), g.usable_stop},
        {quint32(ContextField::RfeMode), double(rfe_mode_code(b.mode))},
    };
    if (m_model.gps) {
        const Scene& s = m_options.scene;
        // A slow wander of a few metres, as a real receiver's fix shows.
        const double wander = 1e-5 * std::sin(t / 30.0);
        fields.insert(fields.end(), {{quint32(ContextField::Latitude), s.latitude + wander},
                                     {quint32(ContextField::Longitude), s.longitude + wander},
                                     {quint32(ContextField::Altitude), s.altitude},
                                     {quint32(ContextField::SpeedOverGround), 0.0},
                                     {quint32(ContextField::Heading), 0.0},
                                     {quint32(ContextField::Track), 0.0},
                                     {quint32(ContextField::MagneticVariation), 5.0}});
    }
    ++m_block_number;
    if (misbehaving(Misbehaviour::StaleAfterRetune))
        fields[1].second = m_last_freq > 0 ? m_last_freq : b.freq + 10e6;
    m_last_freq = b.mode == "DD" ? m_last_freq : b.freq;
    QByteArray bytes = simwire::context_packet(b.tag, tsi, tsf, fields);
    const qsizetype first_data = bytes.size();
    simwire::append_data(bytes, g.stream, b.tag, tsi, tsf, blk.samples.constData(),
                         b.samples * (g.iq ? 2 : 1), misbehaving(Misbehaviour::SkipCounts) ? 1 : 0);
    ++m_blocks_served;
    auto set_size = [&](int words) {
        uchar* p = reinterpret_cast<uchar*>(bytes.data()) + first_data;
        const quint32 header = qFromBigEndian<quint32>(p);
        qToBigEndian<quint32>((header & 0xFFFF0000u) | (quint32(words) & 0xFFFF), p);
    };
    if (misbehaving(Misbehaviour::SizeTooSmall))
        set_size(3);
    else if (misbehaving(Misbehaviour::SizeHuge))
        set_size(0xFFFF);
    else if (misbehaving(Misbehaviour::SizeTooLarge)) {
        // Claims more than the block holds, and the block is all there is.
        set_size(std::min<int>(MAX_PACKET_WORDS, (bytes.size() - first_data) / 4 + 100));
        m_stalled = true;
    }
    const bool cut = misbehaving(Misbehaviour::CloseMidPacket) ||
                     (misbehaving(Misbehaviour::RestartMidCapture) && m_block_number == 3);
    if (cut) {
        // The analyzer goes away in the middle of a packet.
        m_data->write(bytes.left(first_data + 4 * HEADER_WORDS + 10));
        m_data->flush();
        m_control->flush();
        drop_client();
        return;
    }
    if (misbehaving(Misbehaviour::ReplyLate)) {
        QPointer<QTcpSocket> data = m_data;
        QTimer::singleShot(LATE_MS, this, [data, bytes] {
            if (data)
                data->write(bytes);
        });
        return;
    }
    send(m_data, bytes);
}

void NrxSimulator::start_stream(quint32 tag, const QString& args) {
    const QStringList p = args.split(',');
    bool f = false, d = false, k = false;
    Stream st;
    if (p.size() == 4) {
        st.mode = p[0].trimmed().toUpper();
        st.freq = p[1].toDouble(&f);
        st.decimation = p[2].toInt(&d);
        st.packet = p[3].toInt(&k);
    }
    if (!f || !d || !k || !std::isfinite(st.freq) || st.packet < MIN_STREAM_PACKET ||
        st.packet > MAX_STREAM_PACKET || st.decimation > 1024)
        return reply(tag, REPLY_ERR, "malformed stream request");
    // Only the superheterodyne path delivers I/Q, and only once it decimates.
    if (st.mode != "SH" || st.decimation < m_model.min_decimation)
        return reply(tag, REPLY_ERR, "streams are I/Q: SH mode with decimation");
    if (st.freq < m_model.min_tunable(st.mode) || st.freq > m_model.max_tunable(st.mode))
        return reply(tag, REPLY_ERR, "frequency out of range");
    if (m_stream.active)
        return reply(tag, REPLY_ERR, "a stream is running");
    if (!m_queue.isEmpty())
        return reply(tag, REPLY_ERR, "block captures are pending");
    st.active = true;
    st.tag = tag;
    st.rate = sim_geometry(st.mode, st.decimation).sample_rate;
    st.period_ps = STREAM_TICK_PS * st.decimation;
    const qint64 ms = qint64(std::floor(scene_time() * 1000.0));
    st.tsi = ms / 1000;
    st.tsf = (ms % 1000) * 1000000000LL;
    st.start_ns = m_stream_clock.nsecsElapsed();
    st.reflevel = std::nan("");
    m_stream = st;
    reply(tag, REPLY_OK);
    m_stream_timer->start();
}

void NrxSimulator::stop_stream(const QString& reason) {
    if (!m_stream.active)
        return;
    m_stream.active = false;
    m_stream_timer->stop();
    if (!reason.isEmpty())
        reply(m_stream.tag, REPLY_ERR, reason);
}

void NrxSimulator::send_stream_context() {
    const SimGeometry g = sim_geometry(m_stream.mode, m_stream.decimation);
    m_stream.reflevel =
        output_reflevel(front_end(m_stream.mode), m_stream.mode, m_stream.decimation);
    const std::vector<std::pair<quint32, double>> fields = {
        {quint32(ContextField::RefLevel), m_stream.reflevel},
        {quint32(ContextField::RfFreq), m_stream.freq},
        {quint32(ContextField::SampleRate), g.sample_rate},
        {quint32(ContextField::Bandwidth), g.bandwidth},
        {quint32(ContextField::Samples), double(m_stream.packet)},
        {quint32(ContextField::Decimation), double(m_stream.decimation)},
        {quint32(ContextField::UsableStart), g.usable_start},
        {quint32(ContextField::UsableStop), g.usable_stop},
        {quint32(ContextField::RfeMode), double(rfe_mode_code(m_stream.mode))},
    };
    m_data->write(simwire::context_packet(m_stream.tag, m_stream.tsi, m_stream.tsf, fields));
}

void NrxSimulator::pump_stream() {
    if (!m_stream.active || !m_data || m_data->state() != QAbstractSocket::ConnectedState)
        return;
    Stream& st = m_stream;
    const double elapsed = (m_stream_clock.nsecsElapsed() - st.start_ns) * 1e-9;
    const qint64 due = static_cast<qint64>(elapsed * st.rate);
    auto advance = [&st] {
        st.next += st.packet;
        st.tsf += st.packet * st.period_ps;
        st.tsi += st.tsf / PS_PER_SECOND;
        st.tsf %= PS_PER_SECOND;
    };
    const qint64 max_lag = static_cast<qint64>(STREAM_MAX_LAG_S * st.rate);
    const qint64 max_queued = static_cast<qint64>(STREAM_MAX_LAG_S * st.rate) * 4 + (1 << 16);
    while (due - st.next > max_lag + st.packet || m_data->bytesToWrite() > max_queued) {
        if (st.next + st.packet > due)
            break;
        advance();
        st.dropped += st.packet;
    }
    if (st.next + st.packet > due)
        return;
    if (output_reflevel(front_end(st.mode), st.mode, st.decimation) != st.reflevel)
        send_stream_context();
    QByteArray bytes;
    while (st.next + st.packet <= due) {
        const double t = st.tsi + st.tsf * 1e-12;
        const Block blk = synthesize(st.mode, st.freq, st.packet, st.decimation, t, st.next);
        simwire::append_data(bytes, StreamId::I14Q14, st.tag, st.tsi, st.tsf,
                             blk.samples.constData(), 2 * st.packet);
        advance();
    }
    m_data->write(bytes);
}

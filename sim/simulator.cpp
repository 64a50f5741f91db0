/*
 * Plays a networked RF analyzer on four sockets: a control channel of tagged text commands, a data
 * channel of binary packets, an HTTP restart request and UDP discovery. A control client is given
 * a session word that its data connection must present. Block requests then queue until that
 * channel is bound and the trigger fires, and streams are paced by a timer; both get their samples
 * from the same synthesis of the scene. Blocks and streams exclude each other, and dropping the
 * client ends both. A selectable misbehaviour bends replies, packets or timing so that a client's
 * error handling can be exercised. The work runs in event handlers and timers, so no step may
 * block.
 */
#include "simulator.h"

#include "device/capture_device.h"
#include "device/fft_plan.h"
#include "device/protocol.h"
#include "device/vrt.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <cmath>
#include <complex>

Q_LOGGING_CATEGORY(lcSim, "nrxsim")

using namespace nrxproto;

namespace {

// The interval at which an unmet level trigger is tested again; it also paces a burst trigger when
// the scene holds no bursts.
constexpr int TRIGGER_POLL_MS = 20;
// Both the spacing of WAIT replies and the longest sleep of the trigger timer, so that a long wait
// for a burst cannot swallow a heartbeat.
constexpr int WAIT_HEARTBEAT_MS = 500;
constexpr int MAX_HTTP_REQUEST = 8192;
constexpr int STREAM_PUMP_MS = 5;
// A stream never runs further behind than this, nor queues more than this on the data socket:
// beyond, whole packets are skipped (their time stamps show the gap), as a real analyzer's
// buffer overflows when its client does not keep up.
constexpr double STREAM_MAX_LAG_S = 1.0;
// Fractional time stamps count picoseconds: 250 ms past the second is 250 * 1000000000 =
// 250000000000, a quarter of this value.
constexpr qint64 PS_PER_SECOND = 1000000000000LL;

// One node of a command header matches its long form or its short form (the capitals).
bool node_matches(const QString& given, const QString& pattern) {
    // Lower-case letters and digits drop out of the short form, while '*' and '?' stay. A pattern
    // "FREQuency" thus accepts "freq" and "FREQUENCY" but not "FREQU", since nothing between the
    // two forms matches.
    QString short_form;
    for (QChar c : pattern)
        if (c.isUpper() || c == '*' || c == '?')
            short_form += c;
    return given.compare(pattern, Qt::CaseInsensitive) == 0 ||
           given.compare(short_form, Qt::CaseInsensitive) == 0;
}

// Matches a whole header node by node: one leading colon is ignored, the number of nodes must
// agree, and each node may use its long or short form independently of the others.
bool header_matches(QString header, const QString& pattern) {
    if (header.startsWith(':'))
        header.remove(0, 1);
    const QStringList a = header.split(':');
    const QStringList b = pattern.split(':');
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        // The question mark is compared on its own and then cut off, so a query never matches the
        // setting of the same name and the short form is built from the bare node.
        const bool qa = a[i].endsWith('?'), qb = b[i].endsWith('?');
        if (qa != qb)
            return false;
        if (!node_matches(qa ? a[i].chopped(1) : a[i], qb ? b[i].chopped(1) : b[i]))
            return false;
    }
    return true;
}

// Fast normal deviates: xorshift64* and Box-Muller.
struct Gauss {
    // A reference to the caller's state, so that a later Gauss goes on with the sequence instead
    // of repeating it. The state must not be zero, because the shifts and XORs would keep it
    // there.
    quint64& s;
    // The second deviate of a Box-Muller pair, handed out by the next call. It is lost when the
    // Gauss goes out of scope, which costs a draw but not correctness.
    double spare = 0.0;
    bool has_spare = false;
    // Gives a value in [0, 1): the shift by 11 leaves 53 random bits, as many as a double's
    // mantissa holds, and the factor is 2 to the power -53.
    double uniform() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return ((s * 2685821657736338717ull) >> 11) * (1.0 / 9007199254740992.0);
    }
    double next() {
        if (has_spare) {
            has_spare = false;
            return spare;
        }
        double u = uniform();
        // Zero is a possible draw and its logarithm is infinite, so such a value is drawn again.
        while (u <= 1e-300)
            u = uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        const double th = 2.0 * M_PI * uniform();
        spare = r * std::sin(th);
        has_spare = true;
        return r * std::cos(th);
    }
};

// Receiver noise of total variance noise_var (referred to full scale) into z, shaped by the
// scene's front-end gain ripple like the signals are.
void add_noise(const Scene& sc, std::vector<std::complex<double>>& z, double noise_var, bool iq,
               double tune, double fs, Gauss& gauss) {
    const int n = static_cast<int>(z.size());
    // Where the ripple changes by less than a hundredth of a dB across the band, one gain does.
    const double band = iq ? fs : fs / 2;
    // The bound is the steepest slope of a sine of this amplitude and period, times the band. With
    // 1.5 dB over 700 MHz it stays below 0.01 dB up to about 743 kHz. A period of zero or NaN
    // fails the first test and so never reaches the division.
    const bool flat = !(sc.ripple_period > 0) ||
                      std::abs(sc.ripple_db) * 2.0 * M_PI * band / sc.ripple_period < 0.01;
    if (flat || n < 2) {
        const double gain = std::pow(10.0, sc.ripple(tune) / 20.0);
        // I/Q noise is split evenly between the two parts, so that their variances add up to
        // noise_var; a real block carries all of it in the real part.
        const double sigma = gain * std::sqrt(iq ? noise_var / 2 : noise_var);
        for (int i = 0; i < n; ++i)
            z[i] = {sigma * gauss.next(), iq ? sigma * gauss.next() : 0.0};
        return;
    }
    if (!iq) {
        // Real blocks: white noise through a short linear-phase filter whose response follows
        // the gain across the band (frequency sampling; the ripple is smooth over a block). No
        // transform, so no transform sizes the client does not use itself.
        constexpr int HALF = 16, TAPS = 2 * HALF + 1;
        double gain[HALF + 1];
        // Samples the gain at 17 points of a 33-point frequency grid. IF zero lies at RF tune -
        // fs/4, and the last point, 16/33 of fs, is just below the upper band edge.
        for (int m = 0; m <= HALF; ++m)
            gain[m] = std::pow(10.0, sc.ripple(tune - fs / 4 + m * fs / TAPS) / 20.0);
        double h[TAPS];
        // An inverse Fourier sum of the real, symmetric gains, centred on tap HALF. For a constant
        // gain G the middle tap becomes (G + 32 G) / 33 = G and the others cancel to zero, so flat
        // noise passes with its variance scaled by G squared.
        for (int k = 0; k < TAPS; ++k) {
            double sum = gain[0];
            for (int m = 1; m <= HALF; ++m)
                sum += 2.0 * gain[m] * std::cos(2.0 * M_PI * m * (k - HALF) / TAPS);
            h[k] = sum / TAPS;
        }
        const double sigma = std::sqrt(noise_var);
        // The extra TAPS - 1 values let each output use a full set of taps, with no weaker samples
        // at the block's edges. For n = 16 there are 48 inputs, and output 15 reads numbers 15 to
        // 47.
        std::vector<double> w(std::size_t(n) + TAPS - 1);
        for (double& v : w)
            v = sigma * gauss.next();
        // The taps are symmetric, so running forward through w gives the same result as a
        // convolution with reversed taps.
        for (int i = 0; i < n; ++i) {
            double acc = 0.0;
            for (int k = 0; k < TAPS; ++k)
                acc += h[k] * w[std::size_t(i) + k];
            z[i] = {acc, 0.0};
        }
        return;
    }
    // I/Q blocks: white noise shaped in the frequency domain, each bin scaled by the gain at its
    // RF frequency, then one transform (of the size the client transforms the block with).
    FftwBuffer<fftwf_complex> buf_in, buf_out;
    fftwf_complex* in = buf_in.ensure(n);
    fftwf_complex* o = buf_out.ensure(n);
    // The transform is unnormalised, so each output sample sums n independent bins. Giving each
    // bin a variance of noise_var / n, half in each part, brings the sum back to noise_var.
    const double per_bin = std::sqrt(noise_var / n / 2.0);
    for (int k = 0; k < n; ++k) {
        // The forward transform puts bin k at frequency -k.
        const int signed_k = k == 0 ? 0 : n - k <= n / 2 ? n - k : -k;
        // With n = 8, bin 7 stands for +1, bin 1 for -1 and bin 4 for +4, so the gain is looked up
        // on the side of the tuning frequency where the bin's noise comes out.
        const double rf = tune + double(signed_k) * fs / n;
        const double a = per_bin * std::pow(10.0, sc.ripple(rf) / 20.0);
        in[k][0] = static_cast<float>(a * gauss.next());
        in[k][1] = static_cast<float>(a * gauss.next());
    }
    // FFTW's execute on other arrays than the plan's own requires the same size, the same
    // alignment and the same in-place or out-of-place layout as the plan.
    fftwf_execute_dft(fftcache::complex_plan(n), in, o);
    for (int i = 0; i < n; ++i)
        z[i] = std::complex<double>(o[i][0], o[i][1]);
}

} // namespace

namespace {
// The one table behind both name functions: an entry added here can be parsed and is listed too,
// in this order.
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
// Applied to control replies and to block data alike, from the moment each would otherwise have
// been sent.
constexpr int LATE_MS = 10000;
constexpr qint64 FLOOD_BACKLOG = 4 << 20; // bytes queued for the client at most
} // namespace

// Needs the exact, case-sensitive name and a valid out pointer. An unknown name returns false and
// leaves *out as it was.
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

// Changes the fault while the simulator runs. Clearing m_stalled lets replies and blocks flow
// again after a fault that had silenced them; m_hostile is set again by the next valid block
// request.
void NrxSimulator::set_misbehaviour(Misbehaviour m) {
    m_options.misbehaviour = m;
    m_hostile = false;
    m_stalled = false;
    // A restart switched on while a client captures comes in the third block from now, not the
    // third of the connection (long gone by then).
    m_block_number = 0;
}

// Normally a plain write. For the byte-at-a-time fault the bytes join one queue shared by the
// control and data sockets, so what was sent first on either is finished before the next entry
// begins.
void NrxSimulator::send(QTcpSocket* socket, const QByteArray& bytes) {
    if (!socket || bytes.isEmpty())
        return;
    if (m_options.misbehaviour != Misbehaviour::ByteAtATime) {
        socket->write(bytes);
        return;
    }
    // A non-empty queue means that a drain call is already pending. Starting another would leave
    // two chains running side by side, sending at twice the pace.
    const bool idle = m_slow.isEmpty();
    // The guarded pointer becomes null if the socket is deleted while its bytes still wait;
    // drain_slowly then discards the entry.
    m_slow.append({QPointer<QTcpSocket>(socket), bytes});
    if (idle)
        QTimer::singleShot(0, this, &NrxSimulator::drain_slowly);
}

// Sends one byte per turn of the event loop and schedules itself again. The chain ends when the
// queue is found empty, and the next send starts a new one.
void NrxSimulator::drain_slowly() {
    while (!m_slow.isEmpty() && (!m_slow.first().first || m_slow.first().second.isEmpty()))
        m_slow.removeFirst();
    if (m_slow.isEmpty())
        return;
    // These names refer to the queue's own entry, so removing a byte below shortens what is still
    // waiting.
    auto& [socket, bytes] = m_slow.first();
    socket->write(bytes.left(1));
    // Hands the byte to the system at once; without this Qt would gather several bytes in its
    // write buffer and send them together.
    socket->flush();
    bytes.remove(0, 1);
    QTimer::singleShot(0, this, &NrxSimulator::drain_slowly);
}

// Tops up the client's backlog and calls itself again after a millisecond, until the fault no
// longer applies or there is no data socket. With no data channel bound at the first call, the
// chain does not start.
void NrxSimulator::flood() {
    if (!misbehaving(Misbehaviour::Flood) || !m_data)
        return;
    // Data of a request nobody made, as fast as the client takes it.
    static const QByteArray chunk = [] {
        // Built once and reused, since encoding sixteen full packets for each write would slow the
        // flood down.
        QByteArray out;
        QVector<qint32> samples(nrxproto::MAX_PAYLOAD_WORDS, 1000);
        for (int i = 0; i < 16; ++i)
            encode_data(out, nrxproto::StreamId::I24, 0xFFFFFFF0u, 0, 0, samples.constData(),
                        samples.size(), i);
        return out;
    }();
    // The limit is tested before each write, so the backlog can pass it by up to one chunk. It
    // keeps a client that stops reading from using up memory here.
    while (m_data->bytesToWrite() < FLOOD_BACKLOG)
        m_data->write(chunk);
    QTimer::singleShot(1, this, &NrxSimulator::flood);
}

// Setting the lowest bit of the random seed keeps it from being zero, a state the generator could
// never leave. The timers are only prepared here: the stream timer starts with a stream, the
// trigger timer when a block has to wait.
NrxSimulator::NrxSimulator(SimulatorOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_rng_state(QRandomGenerator::global()->generate64() | 1) {
    m_stream_timer = new QTimer(this);
    m_stream_timer->setTimerType(Qt::PreciseTimer);
    m_stream_timer->setInterval(STREAM_PUMP_MS);
    QObject::connect(m_stream_timer, &QTimer::timeout, this, &NrxSimulator::pump_stream);
    // Runs on from here; each stream notes its own starting point in start_ns rather than
    // restarting the clock.
    m_stream_clock.start();
    m_trigger_timer = new QTimer(this);
    m_trigger_timer->setSingleShot(true);
    QObject::connect(m_trigger_timer, &QTimer::timeout, this, &NrxSimulator::pump_blocks);
}

NrxSimulator::~NrxSimulator() = default;

// Opens the four sockets and stops at the first that fails, naming it in error when that pointer
// is given. Signals are connected after all are bound, so no client is served by a half-started
// simulator. A port option of 0 lets the system choose, which is why the accessors below ask the
// sockets.
bool NrxSimulator::start(QString* error) {
    m_control_server = new QTcpServer(this);
    m_data_server = new QTcpServer(this);
    m_http_server = new QTcpServer(this);
    m_discovery = new QUdpSocket(this);
    auto fail = [error](const QString& what, const QString& why) {
        if (error)
            *error = what + ": " + why;
        return false;
    };
    if (!m_control_server->listen(m_options.listen, m_options.control_port))
        return fail("control port", m_control_server->errorString());
    if (!m_data_server->listen(m_options.listen, m_options.data_port))
        return fail("data port", m_data_server->errorString());
    if (!m_http_server->listen(m_options.listen, m_options.http_port))
        return fail("http port", m_http_server->errorString());
    if (!m_discovery->bind(m_options.listen, m_options.discovery_port))
        return fail("discovery port", m_discovery->errorString());
    QObject::connect(m_control_server, &QTcpServer::newConnection, this,
                     &NrxSimulator::new_control);
    QObject::connect(m_data_server, &QTcpServer::newConnection, this, &NrxSimulator::new_data);
    QObject::connect(m_http_server, &QTcpServer::newConnection, this, &NrxSimulator::http_new);
    QObject::connect(m_discovery, &QUdpSocket::readyRead, this, &NrxSimulator::discovery_read);
    return true;
}

// The port really bound, or 0 before start(). This value, not the option, is what discovery
// answers carry.
quint16 NrxSimulator::control_port() const {
    return m_control_server ? m_control_server->serverPort() : 0;
}
quint16 NrxSimulator::data_port() const {
    return m_data_server ? m_data_server->serverPort() : 0;
}
quint16 NrxSimulator::discovery_port() const {
    return m_discovery ? m_discovery->localPort() : 0;
}
quint16 NrxSimulator::http_port() const {
    return m_http_server ? m_http_server->serverPort() : 0;
}
QString NrxSimulator::address() const {
    return QString("%1:%2").arg(m_options.listen.toString()).arg(control_port());
}

// Ends all work for the current client and returns the connection state to that of a fresh
// simulator; m_settings is kept. It emits no signal, so callers that must announce the loss do it
// themselves.
void NrxSimulator::drop_client() {
    stop_stream(QString());
    abort_blocks("connection closed");
    if (m_control) {
        // Must come before abort(), which emits disconnected: the handler set in new_control would
        // otherwise enter this method a second time.
        m_control->disconnect(this);
        m_control->abort();
        m_control->deleteLater();
        m_control = nullptr;
    }
    if (m_data) {
        m_data->disconnect(this);
        m_data->abort();
        m_data->deleteLater();
    }
    m_line.clear();
    // With the session word empty, new_data refuses every data connection until a control client
    // is there again.
    m_session.clear();
    m_stalled = false;
    m_hostile = false;
    m_block_number = 0;
}

void NrxSimulator::new_control() {
    while (QTcpSocket* s = m_control_server->nextPendingConnection()) {
        if (m_options.misbehaviour == Misbehaviour::RefuseConnections) {
            s->abort();
            s->deleteLater();
            continue;
        }
        // One client at a time: a new connection takes the analyzer over, and the old client is
        // gone as surely as if it had closed.
        const bool had_client = m_control != nullptr;
        drop_client();
        if (had_client)
            emit client_disconnected();
        m_control = s;
        // A new random word for each control connection, so a data connection still holding the
        // word of an earlier client is turned away.
        m_session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        QObject::connect(s, &QTcpSocket::readyRead, this, &NrxSimulator::control_read);
        QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
            // Guards against a socket that is no longer the current client: its late disconnection
            // must not take down its successor.
            if (m_control == s) {
                drop_client();
                emit client_disconnected();
            }
        });
        emit client_connected();
    }
}

void NrxSimulator::new_data() {
    while (QTcpSocket* s = m_data_server->nextPendingConnection()) {
        // Each connection gathers its greeting in its own buffer, held by the handler and freed
        // along with it.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            // Once bound, the channel only carries data towards the client. Incoming bytes are
            // read and dropped so that they do not pile up.
            if (m_data == s) {
                s->readAll();
                return;
            }
            buffer->append(s->readAll());
            const qsizetype nl = buffer->indexOf('\n');
            if (nl < 0) {
                // A greeting is a short single line; a peer that sends more than 128 bytes without
                // ending it is cut off.
                if (buffer->size() > 128)
                    s->abort();
                return;
            }
            const QByteArray line = buffer->left(nl).trimmed();
            // The line must be "SESSION " followed by the current word. The test for an empty word
            // covers the time when no control client is connected.
            if (line != "SESSION " + m_session || m_session.isEmpty()) {
                s->abort();
                return;
            }
            if (m_data)
                m_data->abort();
            m_data = s;
            // Blocks may have been requested before this channel was bound, and pump_blocks
            // returned without setting a timer for them; this call gets them going.
            pump_blocks();
        });
    }
}

// Writes "<tag> <word> <text>", for example "7 OK 5001", by which the client pairs answers with
// requests. Without a control client, or while stalled, the reply is dropped silently.
void NrxSimulator::reply(quint32 tag, const QByteArray& word, const QString& text) {
    if (!m_control || m_stalled)
        return;
    QByteArray line = QByteArray::number(tag) + ' ' + word;
    if (!text.isEmpty())
        line += ' ' + text.toUtf8();
    if (misbehaving(Misbehaviour::ReplyLate)) {
        // Remembers the socket the reply belongs to: if that client is gone ten seconds later, the
        // line is discarded rather than sent to whoever took over.
        QPointer<QTcpSocket> control = m_control;
        QTimer::singleShot(LATE_MS, this, [control, line] {
            if (control)
                control->write(line + '\n');
        });
        return;
    }
    send(m_control, line + '\n');
}

// Splits the incoming bytes into lines and runs each command in order. An unfinished line stays in
// m_line until the rest arrives.
void NrxSimulator::control_read() {
    if (!m_control)
        return;
    m_line.append(m_control->readAll());
    qsizetype start = 0;
    while (true) {
        const qsizetype nl = m_line.indexOf('\n', start);
        if (nl < 0)
            break;
        QByteArray line = m_line.mid(start, nl - start).trimmed();
        start = nl + 1;
        const qsizetype sp = line.indexOf(' ');
        bool ok = false;
        // For "12 HEADER a,b" the tag is 12, the header HEADER and the arguments "a,b". A line
        // without a numeric tag or without a space is skipped with no reply, as there is no tag to
        // answer to.
        const quint32 tag = line.left(sp).toUInt(&ok);
        if (!ok || sp < 0)
            continue;
        const QString command = QString::fromUtf8(line.mid(sp + 1)).trimmed();
        const int sp2 = command.indexOf(' ');
        handle_command(tag, sp2 < 0 ? command : command.left(sp2),
                       sp2 < 0 ? QString() : command.mid(sp2 + 1).trimmed());
        // If the client was dropped during the command, m_line has been cleared and the offsets
        // held here no longer apply.
        if (!m_control)
            return;
    }
    // Finished lines are removed in one go after the loop, so the length test below measures just
    // the unfinished remainder.
    m_line.remove(0, start);
    if (m_line.size() > MAX_LINE_LENGTH)
        drop_client();
}

// Tries the known commands in turn and answers through reply() with the request's tag. OK means
// accepted: for captures, the data or a later ERR with the same tag follows.
void NrxSimulator::handle_command(quint32 tag, const QString& header, const QString& args) {
    auto ok = [&](const QString& text = QString()) { reply(tag, REPLY_OK, text); };
    auto err = [&](const QString& text) { reply(tag, REPLY_ERR, text); };
    auto is = [&](const QString& pattern) { return header_matches(header, pattern); };
    // Ignores case but stores the spelling from the allowed list, because later code compares
    // settings exactly, as with "MEDIUM" in reference_level.
    auto choice = [&](const QStringList& allowed, QString& target) {
        for (const QString& a : allowed)
            if (a.compare(args, Qt::CaseInsensitive) == 0) {
                target = a;
                return ok();
            }
        err("value out of range: " + args.left(40));
    };
    if (is(cmd::IDN))
        return ok(
            QString("Solvane,%1,%2,%3").arg(m_options.model, m_options.serial, m_options.firmware));
    if (is(cmd::SESSION))
        return ok(QString::fromLatin1(m_session));
    if (is(cmd::DATA_PORT))
        return ok(QString::number(data_port()));
    if (is(cmd::HTTP_PORT))
        return ok(QString::number(http_port()));
    if (is(cmd::RESET)) {
        // Running work is ended before the settings change, so its ERR replies reach the client
        // ahead of this command's OK.
        stop_stream("reset");
        abort_blocks("reset");
        m_settings = SimSettings();
        return ok();
    }
    if (is(cmd::ABORT) || is(cmd::FLUSH) || is(cmd::SWEEP_CLEAR)) {
        stop_stream("aborted");
        abort_blocks("aborted");
        return ok();
    }
    if (is(cmd::ATTENUATOR)) {
        const QStringList steps = properties_for_model(m_options.model).ATTENUATOR_STEPS_DB;
        // The steps are compared as text, so a value must be written exactly as the model lists
        // it.
        if (!steps.contains(args))
            return err("value out of range: " + args.left(40));
        m_settings.attenuator = args.toInt();
        return ok();
    }
    if (is(cmd::PSFM_GAIN))
        return choice({"LOW", "MEDIUM", "HIGH"}, m_settings.psfm_gain);
    if (is(cmd::HDR_GAIN)) {
        bool good = false;
        const double v = args.toDouble(&good);
        if (!good || v < -10 || v > 60)
            return err("value out of range: " + args.left(40));
        m_settings.hdr_gain = v;
        return ok();
    }
    if (is(cmd::IQ_OUTPUT_PATH))
        return choice({"DIGITIZER", "CONNECTOR"}, m_settings.iq_output_path);
    if (is(cmd::PLL_REFERENCE))
        return choice(properties_for_model(m_options.model).PLL_REFERENCES,
                      m_settings.pll_reference);
    if (is(cmd::TRIGGER_TYPE)) {
        // Blocks still waiting were requested under the old trigger, so they end with ERR instead
        // of firing on a condition they were not meant for.
        abort_blocks("trigger changed");
        return choice({"NONE", "LEVEL", "PULSE"}, m_settings.trigger_type);
    }
    if (is(cmd::TRIGGER_LEVEL)) {
        const QStringList p = args.split(',');
        bool a = false, b = false, c = false;
        if (p.size() == 3) {
            m_settings.trigger_fstart = p[0].toDouble(&a);
            m_settings.trigger_fstop = p[1].toDouble(&b);
            m_settings.trigger_level = p[2].toDouble(&c);
        }
        if (!a || !b || !c)
            return err("expected <fstart>,<fstop>,<level>");
        abort_blocks("trigger changed");
        return ok();
    }
    // Acknowledged for the client's sake; it changes nothing here.
    if (is(cmd::SYNC_MASTER))
        return ok();
    if (is(cmd::FLATTENING)) {
        // The gain every 10 MHz over the whole range; the client interpolates between them.
        QStringList items;
        // Steps from 0 to 8.1 GHz inclusive give 811 "frequency:gain" pairs. The sums are whole
        // numbers that a double holds exactly, so the last point is not lost to rounding.
        for (double f = 0.0; f <= 8.1e9; f += 10e6)
            items << QString("%1:%2").arg(f, 0, 'f', 0).arg(m_options.scene.ripple(f), 0, 'f', 4);
        return ok(items.join(','));
    }
    if (is(cmd::CAPTURE_STREAM))
        return start_stream(tag, args);
    if (is(cmd::CAPTURE_STREAM_STOP)) {
        // With an empty reason the stream's own tag gets no ERR; the OK to this command is the
        // only answer.
        stop_stream(QString());
        return ok();
    }
    if (is(cmd::CAPTURE_BLOCK)) {
        // The counterpart of the check in start_stream for pending blocks: together they keep the
        // two kinds of capture from sharing the data channel.
        if (m_stream.active)
            return err("a stream is running");
        // The form is mode,frequency,samples,decimation with an optional FREE, which makes this
        // block ignore the trigger. With fewer than four fields the flags stay false and the
        // request is refused.
        const QStringList p = args.split(',');
        PendingBlock b;
        b.tag = tag;
        bool f = false, s = false, d = false;
        if (p.size() >= 4) {
            b.mode = p[0].trimmed().toUpper();
            b.freq = p[1].toDouble(&f);
            b.samples = p[2].toInt(&s);
            b.decimation = p[3].toInt(&d);
            b.free_run = p.size() >= 5 && p[4].trimmed().compare("FREE", Qt::CaseInsensitive) == 0;
        }
        const DeviceProperties props = properties_for_model(m_options.model);
        if (!f || !s || !d || rfe_mode_code(b.mode) < 0 || b.samples < 16 ||
            b.samples > MAX_BLOCK_SAMPLES || b.decimation < 1 || b.decimation > 1024)
            return err("malformed block request");
        // DD requests skip this test because their frequency is not used: synthesize places the
        // centre of the band at a quarter of the sample rate.
        if (b.mode != "DD" &&
            (b.freq < props.min_tunable(b.mode) || b.freq > props.max_tunable(b.mode)))
            return err("frequency out of range");
        // Set after validation, so a refused request does not count and the client can connect and
        // configure before the fault shows.
        m_hostile = true;
        switch (m_options.misbehaviour) {
        case Misbehaviour::StallMidReply:
            // Sends the beginning of "<tag> OK" and then falls silent, leaving the client with a
            // line that never ends.
            send(m_control, QByteArray::number(tag) + " O");
            m_stalled = true;
            return;
        case Misbehaviour::EndlessLine: {
            send(m_control, QByteArray::number(tag) + " OK ");
            m_stalled = true;
            QPointer<QTcpSocket> control = m_control;
            // The timer outlives this call and deletes itself once the client has gone. Until then
            // it adds 64 KB at a time while less than 1 MB is queued, which bounds the memory used
            // here.
            auto* endless = new QTimer(this);
            QObject::connect(endless, &QTimer::timeout, this, [control, endless] {
                if (!control || control->state() != QAbstractSocket::ConnectedState) {
                    endless->deleteLater();
                    return;
                }
                if (control->bytesToWrite() < (1 << 20))
                    control->write(QByteArray(1 << 16, 'x'));
            });
            endless->start(1);
            return;
        }
        case Misbehaviour::WaitForever: {
            // The request is accepted but not queued, so no data can follow; the client sees just
            // a WAIT every 100 ms.
            ok();
            QPointer<QTcpSocket> control = m_control;
            auto* waits = new QTimer(this);
            QObject::connect(waits, &QTimer::timeout, this, [this, control, waits, tag] {
                // Comparing with m_control stops the timer when another client has taken over, who
                // must not receive WAITs for a tag it never used.
                if (!control || control != m_control || !misbehaving(Misbehaviour::WaitForever)) {
                    waits->deleteLater();
                    return;
                }
                reply(tag, REPLY_WAIT);
            });
            waits->start(100);
            return;
        }
        case Misbehaviour::Flood:
            ok();
            flood();
            return;
        default:
            break;
        }
        // Comes before the block is queued, and sending starts in a later turn of the event loop,
        // so the OK is written ahead of the data.
        ok();
        m_queue.enqueue(b);
        schedule_pump();
        return;
    }
    err("unknown command: " + header.left(40));
}

// Answers each waiting block with ERR under its own tag, so that no accepted request stays
// unanswered, and disarms the trigger.
void NrxSimulator::abort_blocks(const QString& reason) {
    m_trigger_timer->stop();
    while (!m_queue.isEmpty())
        reply(m_queue.dequeue().tag, REPLY_ERR, reason);
    m_armed_since = 0;
}

// Several requests in one turn of the event loop lead to a single pump. The flag is cleared before
// pumping, so pump_blocks can schedule the next turn.
void NrxSimulator::schedule_pump() {
    if (m_pump_scheduled)
        return;
    m_pump_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_pump_scheduled = false;
        pump_blocks();
    });
}

// Sends at most one block per call, strictly in the order requested: a block waiting for its
// trigger holds back those behind it, free-running ones included.
void NrxSimulator::pump_blocks() {
    if (m_stalled)
        return;
    const qint64 now_ms = QDateTime::currentMSecsSinceEpoch();
    while (!m_queue.isEmpty()) {
        if (!m_data || m_data->state() != QAbstractSocket::ConnectedState)
            return; // the data channel is not bound yet; it pumps when it is
        const PendingBlock& b = m_queue.head();
        bool fire = b.free_run || m_settings.trigger_type == "NONE";
        double delay = 0.0;
        if (!fire && m_settings.trigger_type == "LEVEL") {
            // Compares the scene's power in the trigger band at this moment. A band without
            // signals gives minus infinity and so never fires.
            fire = m_options.scene.band_power(m_settings.trigger_fstart, m_settings.trigger_fstop,
                                              now_ms / 1000.0) > m_settings.trigger_level;
            delay = TRIGGER_POLL_MS / 1000.0;
        } else if (!fire) {
            // A negative delay marks that no burst has been seen yet; the loop then keeps the
            // earliest switch-on of all bursts.
            delay = -1.0;
            for (const SceneBurst& s : m_options.scene.bursts) {
                const double d = s.until_next_on(now_ms / 1000.0);
                delay = delay < 0 ? d : std::min(delay, d);
            }
            // A switch-on less than 2 ms away counts as now, as the timer cannot hit it more
            // exactly. One 50 ms away sets the timer to 50 ms instead.
            fire = delay >= 0 && delay < 0.002;
            if (delay < 0)
                delay = TRIGGER_POLL_MS / 1000.0;
        }
        if (!fire) {
            // The time of arming also starts the heartbeat, so the first WAIT goes out 500 ms
            // after the block began to wait, not at once.
            if (m_armed_since == 0)
                m_armed_since = m_last_wait = now_ms;
            if (now_ms - m_last_wait >= WAIT_HEARTBEAT_MS) {
                reply(b.tag, REPLY_WAIT);
                m_last_wait = now_ms;
                ++m_waits_sent;
            }
            // Clamped before the conversion: a long burst period would not fit the delay's int.
            m_trigger_timer->start(
                static_cast<int>(std::clamp(delay * 1000.0, 1.0, double(WAIT_HEARTBEAT_MS))));
            return;
        }
        m_armed_since = 0;
        // Taken out by value: b refers into the queue, and send_block may drop the client, which
        // empties it.
        const PendingBlock block = m_queue.dequeue();
        send_block(block, now_ms);
        // One block per turn of the event loop, as an analyzer streams them: a client in the
        // same thread sees each block as it is sent, not a whole sweep at the end.
        schedule_pump();
        return;
    }
}

// The input level in dBm that reaches full scale. Attenuation raises it and gain lowers it: 10 dB
// of attenuation with MEDIUM gain gives the saturation level + 10 + 10. HDR ignores the gain steps
// and has its own setting, where 25 is neutral.
double NrxSimulator::reference_level(const QString& mode) const {
    const DeviceProperties p = properties_for_model(m_options.model);
    double gain = 0.0;
    if (mode == "HDR")
        gain = m_settings.hdr_gain - 25.0;
    else if (m_settings.psfm_gain == "MEDIUM")
        gain = -10.0;
    else if (m_settings.psfm_gain == "LOW")
        gain = -20.0;
    return p.SATURATION_LEVEL + m_settings.attenuator - gain;
}

// Attenuation worsens the noise figure dB for dB, and lower gain adds to it. A scene value of 12
// dB with 10 dB of attenuation and LOW gain gives 12 + 10 + 14 = 36 dB.
double NrxSimulator::noise_figure() const {
    double nf = m_options.scene.noise_figure + m_settings.attenuator;
    if (m_settings.psfm_gain == "MEDIUM")
        nf += 6.0;
    else if (m_settings.psfm_gain == "LOW")
        nf += 14.0;
    return nf;
}

// Adds up noise and signals as doubles in which 1.0 is full scale, then quantises the sum. A
// first_sample of zero or more marks a piece of a stream, whose phases follow from that index; a
// negative one marks a separate block with random phases.
NrxSimulator::Block NrxSimulator::synthesize(const QString& mode, double freq, int n,
                                             int decimation, double t, qint64 first_sample) {
    const DeviceProperties props = properties_for_model(m_options.model);
    const CaptureGeometry g = capture_geometry(props, mode, decimation);
    const double fs = g.sample_rate;
    // For DD this makes the IF equal to the RF, because real bands put the tuning frequency at
    // fs/4.
    const double tune = mode == "DD" ? fs / 4 : freq;
    const double ref = reference_level(mode);
    Block out;
    out.reflevel = ref;
    std::vector<std::complex<double>> z(n);
    Gauss gauss{m_rng_state};

    // Thermal noise over the sampled band, referred to full scale. The front-end gain ripple
    // shapes it like the signals: a flattened spectrum then shows a flat floor.
    const double density = -174.0 + noise_figure();
    // Thermal noise is -174 dBm in each hertz at room temperature. A noise figure of 12 dB over 1
    // MHz of I/Q gives -174 + 12 + 60 = -102 dBm. Real samples cover half the sample rate.
    const double noise_dbm = density + 10.0 * std::log10(g.iq ? fs : fs / 2);
    // A full-scale real sine has a mean square of 0.5 and a full-scale complex tone one of 1,
    // hence the halving for real blocks.
    const double noise_var = std::pow(10.0, (noise_dbm - ref) / 10.0) * (g.iq ? 1.0 : 0.5);
    // Must come first: it assigns z, while the signals after it are added on top.
    add_noise(m_options.scene, z, noise_var, g.iq, tune, fs, gauss);

    // Frequency of an RF signal in the sampled band (baseband for I/Q, IF for real), or NaN.
    auto band_freq = [&](double f) {
        // With real samples at 100 MHz, a signal 10 MHz above the tuning frequency lands at 35
        // MHz. Signals on or beyond the band edges are left out rather than folded back.
        const double x = g.iq ? f - tune : f - tune + fs / 4;
        const bool inside = g.iq ? std::abs(x) < fs / 2 : (x > 0 && x < fs / 2);
        return inside ? x : std::nan("");
    };
    // Where a signal of `x` Hz in the band stands at the first sample. A stream piece continues
    // from the piece before (the phase follows from the sample index alone), with a fixed offset
    // per signal so that signals do not all start in step.
    const bool stream = first_sample >= 0;
    auto start_phase = [&](double x, double seed) {
        if (!stream)
            return 2.0 * M_PI * gauss.uniform();
        // Only the fraction of a cycle matters. At x = 1000 Hz and fs = 48000, sample 96 is
        // exactly 2 cycles in and the phase is zero again; dropping whole cycles keeps the angle
        // small however long the stream runs.
        const double cycles = x / fs * static_cast<double>(first_sample);
        return 2.0 * M_PI * (cycles - std::floor(cycles)) + seed;
    };
    auto add_tone = [&](double f, double level) {
        const double x = band_freq(f);
        if (std::isnan(x))
            return;
        // A tone at the reference level gets amplitude 1.0, one 20 dB below it 0.1.
        const double a = std::pow(10.0, (level - ref) / 20.0);
        // The offset depends on the frequency alone, so it is the same in each piece of a stream.
        const double phase0 = start_phase(x, std::fmod(f * 1e-3, 2.0 * M_PI));
        const std::complex<double> rot = std::polar(1.0, 2.0 * M_PI * x / fs);
        std::complex<double> ph = std::polar(a, phase0);
        for (int i = 0; i < n; ++i) {
            if (g.iq)
                z[i] += ph;
            else
                z[i] += ph.real();
            ph *= rot;
            if ((i & 1023) == 1023) // keeps the rotator's magnitude from drifting
                ph *= a / std::abs(ph);
        }
    };
    const Scene& sc = m_options.scene;
    for (const SceneTone& s : sc.tones)
        add_tone(s.freq, s.level + sc.ripple(s.freq));
    // Whether a burst is on is decided once, at time t, and holds for the whole block.
    for (const SceneBurst& b : sc.bursts)
        if (b.on_at(t))
            add_tone(b.freq, b.level + sc.ripple(b.freq));
    // Spurs sit at a fixed offset from the tuning frequency and take no ripple, as their level is
    // already the equivalent at the input.
    if (mode != "DD")
        for (const SceneSpur& s : sc.spurs)
            add_tone(tune + s.offset, s.level);

    // Modulated carriers: the carrier and every modulating tone run on rotators that start where
    // the sample index puts them, so a stream's pieces join without a step in phase.
    for (const SceneModulated& m : sc.modulated) {
        const double level = m.level + sc.ripple(m.freq);
        const int k = static_cast<int>(m.tones.size());
        if (k == 0)
            continue;
        if (m.kind == SceneModulated::Kind::USB || m.kind == SceneModulated::Kind::LSB) {
            const double side = m.kind == SceneModulated::Kind::USB ? 1.0 : -1.0;
            // The tones share the power equally: two tones with a total of -40 dBm are placed at
            // about -43 dBm each.
            for (double tone : m.tones)
                add_tone(m.freq + side * tone, level - 10.0 * std::log10(k));
            continue;
        }
        const double x = band_freq(m.freq);
        if (std::isnan(x))
            continue;
        const double a = std::pow(10.0, (level - ref) / 20.0);
        std::complex<double> carrier = std::polar(a, start_phase(x, std::fmod(m.freq * 1e-3, 6.0)));
        const std::complex<double> carrier_rot = std::polar(1.0, 2.0 * M_PI * x / fs);
        std::vector<std::complex<double>> mod(k), mod_rot(k);
        // With AM depth 0.5 and two tones each weighs 0.25, so their peaks together reach the
        // depth. With FM, 5000 Hz deviation on a single 1000 Hz tone gives a swing of 5 radians.
        std::vector<double> weight(k);
        const double tone_phase0 = stream ? 0.0 : 2.0 * M_PI * gauss.uniform();
        for (int j = 0; j < k; ++j) {
            const double f = m.tones[j];
            mod[j] = std::polar(1.0, start_phase(f, tone_phase0));
            mod_rot[j] = std::polar(1.0, 2.0 * M_PI * f / fs);
            // AM: each tone's share of the depth; FM: its share of the deviation as a phase swing.
            weight[j] = m.kind == SceneModulated::Kind::AM ? m.depth / k : m.deviation / k / f;
        }
        const bool am = m.kind == SceneModulated::Kind::AM;
        for (int i = 0; i < n; ++i) {
            double swing = 0.0;
            for (int j = 0; j < k; ++j) {
                // Phase is the integral of frequency, so FM takes the sine of a tone to make the
                // frequency follow its cosine; AM uses the cosine directly.
                swing += weight[j] * (am ? mod[j].real() : mod[j].imag());
                mod[j] *= mod_rot[j];
            }
            const std::complex<double> v =
                am ? carrier * (1.0 + swing) : carrier * std::polar(1.0, swing);
            z[i] += g.iq ? v : std::complex<double>(v.real(), 0.0);
            carrier *= carrier_rot;
            // Repeated multiplication slowly changes the magnitudes, so every 1024 samples the
            // carrier is set back to a and the tones to 1, with their phases untouched.
            if ((i & 1023) == 1023) {
                carrier *= a / std::abs(carrier);
                for (int j = 0; j < k; ++j)
                    mod[j] /= std::abs(mod[j]);
            }
        }
    }

    // Wideband signals: random spectrum over their band, transformed to time and scaled to level.
    for (const SceneWideband& w : sc.wideband) {
        const double flo =
            g.iq ? w.center - w.bandwidth / 2 - tune : w.center - w.bandwidth / 2 - tune + fs / 4;
        const double fhi = flo + w.bandwidth;
        const double limit_lo = g.iq ? -fs / 2 : 0.0, limit_hi = fs / 2;
        // Only the part of the signal inside the sampled band is synthesised; without any overlap
        // the signal is skipped.
        const double a = std::max(flo, limit_lo), b = std::min(fhi, limit_hi);
        if (b <= a || w.bandwidth <= 0)
            continue;
        FftwBuffer<fftwf_complex> buf_in, buf_out;
        fftwf_complex* in = buf_in.ensure(n);
        fftwf_complex* o = buf_out.ensure(n);
        std::fill_n(reinterpret_cast<float*>(in), 2 * std::size_t(n), 0.0f);
        // Whole bins inside the band: with n = 1000 and fs = 1 MHz, edges at -2500 and 2500 Hz
        // give bins -2 to 2.
        const int k0 = static_cast<int>(std::ceil(a / fs * n));
        const int k1 = static_cast<int>(std::floor(b / fs * n));
        for (int k = k0; k <= k1; ++k) {
            // Negative frequencies live in the upper half of the array, so bin -2 of 1000 becomes
            // index 998.
            const int idx = ((k % n) + n) % n;
            in[idx][0] = static_cast<float>(gauss.next());
            in[idx][1] = static_cast<float>(-gauss.next()); // conjugated: forward plan as inverse
        }
        fftwf_execute_dft(fftcache::complex_plan(n), in, o);
        double power = 0.0;
        for (int i = 0; i < n; ++i) {
            const double re = o[i][0], im = -o[i][1];
            power += g.iq ? re * re + im * im : re * re;
        }
        power /= n;
        // The level belongs to the whole bandwidth, so a signal half inside the band contributes
        // half its power, 3 dB less.
        const double share = (b - a) / w.bandwidth;
        const double target = std::pow(10.0, (w.level + sc.ripple(w.center) - ref) / 10.0) * share *
                              (g.iq ? 1.0 : 0.5);
        // The random spectrum is scaled to hit the target power exactly in this block. Power is
        // zero when no bin falls inside the band, and the division is then avoided.
        const double k = power > 0 ? std::sqrt(target / power) : 0.0;
        for (int i = 0; i < n; ++i)
            z[i] += g.iq ? std::complex<double>(o[i][0] * k, -o[i][1] * k)
                         : std::complex<double>(o[i][0] * k, 0.0);
    }

    // The I/Q path's DC offset: a fixed phase, so that it adds up like a real converter's does.
    if (g.iq && sc.iq_dc_offset_dbfs > -300.0) {
        const std::complex<double> dc =
            std::polar(std::pow(10.0, sc.iq_dc_offset_dbfs / 20.0), -0.6);
        for (int i = 0; i < n; ++i)
            z[i] += dc;
    }

    // The ADC: quantise, clip and flag over-range.
    const double fsc = g.stream_id == VRT_IFDATA_I24 ? 8388608.0 : 8192.0;
    // Two's complement limits: a full scale of 8192 allows -8192 to 8191, so an input of exactly
    // +1.0 already clips.
    const qint32 top = static_cast<qint32>(fsc) - 1, bottom = -static_cast<qint32>(fsc);
    out.samples.resize(g.iq ? 2 * n : n);
    auto q = [&](double v) {
        const double c = std::round(v * fsc);
        // NaN (an overflowing scene level) clips like any signal beyond full scale.
        if (!(c <= top && c >= bottom)) {
            out.overrange = true;
            // NaN is not below bottom, so it comes out as top.
            return c < bottom ? bottom : top;
        }
        return static_cast<qint32>(c);
    };
    for (int i = 0; i < n; ++i) {
        if (g.iq) {
            out.samples[2 * i] = q(z[i].real());
            out.samples[2 * i + 1] = q(z[i].imag());
        } else {
            out.samples[i] = q(z[i].real());
        }
    }
    return out;
}

// Sends one block as a context packet followed by a data packet, both with the request's tag and
// time. The scene is evaluated at the time that pump_blocks tested the trigger with, so a signal
// that fired it is seen the same way here.
void NrxSimulator::send_block(const PendingBlock& b, qint64 at_ms) {
    const DeviceProperties props = properties_for_model(m_options.model);
    const CaptureGeometry g = capture_geometry(props, b.mode, b.decimation);
    const qint64 ms = at_ms;
    const double t = ms / 1000.0;
    const Block blk = synthesize(b.mode, b.freq, b.samples, b.decimation, t);
    const qint64 tsi = ms / 1000;
    const qint64 tsf = (ms % 1000) * 1000000000LL;
    // RfFreq must stay second, because the stale-after-retune fault overwrites fields[1].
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
    if (props.GPS_AVAILABLE) {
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
    // The context then names the frequency of the block before, or one 10 MHz off for the first,
    // while the samples belong to the one requested.
    if (misbehaving(Misbehaviour::StaleAfterRetune))
        fields[1].second = m_last_freq > 0 ? m_last_freq : b.freq + 10e6;
    // Updated after the stale value has been used. DD blocks leave it alone, as their request's
    // frequency has no meaning.
    m_last_freq = b.mode == "DD" ? m_last_freq : b.freq;
    QByteArray bytes = encode_context(b.tag, tsi, tsf, 0, fields);
    // Marks where the data packet begins, so that the size faults and the cut below leave the
    // context packet intact.
    const qsizetype first_data = bytes.size();
    encode_data(bytes, static_cast<StreamId>(stream_code(g.stream_id)), b.tag, tsi, tsf,
                blk.samples.constData(), b.samples * (g.iq ? 2 : 1),
                misbehaving(Misbehaviour::SkipCounts) ? 1 : 0);
    ++m_blocks_served;
    // Rewrites the low 16 bits of the packet's first big-endian word, which hold its length in
    // 32-bit words, and keeps the type and flag bits above them.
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
        // Stops later blocks and replies, whose bytes the client could otherwise take for the rest
        // of this packet.
        m_stalled = true;
    }
    const bool cut = misbehaving(Misbehaviour::CloseMidPacket) ||
                     (misbehaving(Misbehaviour::RestartMidCapture) && m_block_number == 3);
    if (cut) {
        // The analyzer goes away in the middle of a packet.
        m_data->write(bytes.left(first_data + 4 * HEADER_WORDS + 10));
        // Both sockets are flushed first because drop_client aborts them, which discards whatever
        // has not yet been handed to the system.
        m_data->flush();
        m_control->flush();
        drop_client();
        return;
    }
    if (misbehaving(Misbehaviour::ReplyLate)) {
        // Bound to the socket of this moment, so a block that comes due after the client has gone
        // is dropped.
        QPointer<QTcpSocket> data = m_data;
        QTimer::singleShot(LATE_MS, this, [data, bytes] {
            if (data)
                data->write(bytes);
        });
        return;
    }
    send(m_data, bytes);
}

void NrxSimulator::discovery_read() {
    while (m_discovery->hasPendingDatagrams()) {
        QByteArray buf(MAX_DISCOVERY_DATAGRAM, Qt::Uninitialized);
        QHostAddress sender;
        quint16 port = 0;
        const qint64 got = m_discovery->readDatagram(buf.data(), buf.size(), &sender, &port);
        if (got <= 0)
            continue;
        buf.truncate(got);
        const QList<QByteArray> parts = buf.trimmed().split(' ');
        // A query is the expected word and one token of at most 64 bytes, which is echoed so that
        // the client can pair answers with its query. Anything else gets no answer.
        if (parts.size() != 2 || parts[0] != DISCOVERY_QUERY || parts[1].size() > 64)
            continue;
        if (m_options.misbehaviour == Misbehaviour::DiscoveryJunk) {
            // Sends two bad answers: pure random bytes, then one with a valid beginning and the
            // right token but broken fields, which gets further into a client's parser.
            QByteArray junk(200, Qt::Uninitialized);
            for (char& c : junk)
                c = static_cast<char>(QRandomGenerator::global()->generate());
            m_discovery->writeDatagram(junk, sender, port);
            m_discovery->writeDatagram(DISCOVERY_REPLY + ' ' + parts[1] + " MODEL=\x01;;=", sender,
                                       port);
            continue;
        }
        if (m_options.misbehaviour == Misbehaviour::DiscoveryOversized) {
            m_discovery->writeDatagram(DISCOVERY_REPLY + ' ' + parts[1] + " MODEL=Q7300X;SERIAL=" +
                                           QByteArray(4000, 'S') + ";FIRMWARE=1;PORT=1",
                                       sender, port);
            continue;
        }
        // The port is the one actually bound, so a client can find a simulator whose port the
        // system chose.
        const QByteArray answer = DISCOVERY_REPLY + ' ' + parts[1] + ' ' +
                                  QString("MODEL=%1;SERIAL=%2;FIRMWARE=%3;PORT=%4")
                                      .arg(m_options.model, m_options.serial, m_options.firmware)
                                      .arg(control_port())
                                      .toUtf8();
        m_discovery->writeDatagram(answer, sender, port);
    }
}

void NrxSimulator::http_new() {
    while (QTcpSocket* s = m_http_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            buffer->append(s->readAll());
            // Nothing is answered until the blank line that ends the headers has arrived; a
            // request that grows past the limit without one is cut off.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                if (buffer->size() > MAX_HTTP_REQUEST)
                    s->abort();
                return;
            }
            const QList<QByteArray> request_line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const bool restart = request_line.size() >= 2 && request_line[0] == "POST" &&
                                 request_line[1] == RESTART_PATH.toLatin1();
            s->write(restart ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                             : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: "
                               "close\r\n\r\n");
            // Closes after the queued response has been sent, where abort() would throw it away.
            s->disconnectFromHost();
            if (restart) {
                // Like the real analyzer: the link drops and the box comes back a moment later.
                QTimer::singleShot(100, this, [this] {
                    // The listening sockets stay open, so a client can reconnect right away, but
                    // it finds default settings and needs a new session.
                    drop_client();
                    m_settings = SimSettings();
                    emit restarted();
                });
            }
        });
    }
}

// Checks the request, fills in the stream's state and starts the timer; the samples themselves
// come from pump_stream. The form is mode,frequency,decimation,packet with exactly four fields.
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
    const DeviceProperties props = properties_for_model(m_options.model);
    if (!f || !d || !k || !std::isfinite(st.freq) || st.packet < MIN_STREAM_PACKET ||
        st.packet > MAX_STREAM_PACKET || st.decimation > 1024)
        return reply(tag, REPLY_ERR, "malformed stream request");
    // Only the superheterodyne path delivers I/Q, and only once it decimates.
    if (st.mode != "SH" || st.decimation < props.MIN_DECIMATION.value("SH", 4))
        return reply(tag, REPLY_ERR, "streams are I/Q: SH mode with decimation");
    if (st.freq < props.min_tunable(st.mode) || st.freq > props.max_tunable(st.mode))
        return reply(tag, REPLY_ERR, "frequency out of range");
    if (m_stream.active)
        return reply(tag, REPLY_ERR, "a stream is running");
    if (!m_queue.isEmpty())
        return reply(tag, REPLY_ERR, "block captures are pending");
    st.active = true;
    st.tag = tag;
    st.rate = capture_geometry(props, st.mode, st.decimation).sample_rate;
    st.period_ps = STREAM_TICK_PS * st.decimation;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Wall time is read once, for the first sample. Later stamps are counted up from it, so a
    // clock adjustment during the stream does not disturb them.
    st.tsi = ms / 1000;
    st.tsf = (ms % 1000) * 1000000000LL;
    st.start_ns = m_stream_clock.nsecsElapsed();
    // NaN differs from every level, so the first pump that has a packet due sends a context ahead
    // of it.
    st.reflevel = std::nan("");
    m_stream = st;
    reply(tag, REPLY_OK);
    m_stream_timer->start();
}

// Does nothing when no stream is active, so callers need not check. A reason is sent as ERR under
// the stream's tag; an empty one ends the stream quietly.
void NrxSimulator::stop_stream(const QString& reason) {
    if (!m_stream.active)
        return;
    m_stream.active = false;
    m_stream_timer->stop();
    if (!reason.isEmpty())
        reply(m_stream.tag, REPLY_ERR, reason);
}

void NrxSimulator::send_stream_context() {
    const DeviceProperties props = properties_for_model(m_options.model);
    const CaptureGeometry g = capture_geometry(props, m_stream.mode, m_stream.decimation);
    // Remembered so that pump_stream sends another context only when the attenuator or gain has
    // changed the level since.
    m_stream.reflevel = reference_level(m_stream.mode);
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
    // Carries the time stamp of the packet about to follow, from which the new values apply.
    m_data->write(encode_context(m_stream.tag, m_stream.tsi, m_stream.tsf, 0, fields));
}

// Sends the whole packets that have come due since the stream began, so timer jitter shifts when
// they leave but not their number. At 1 MHz with 1024-sample packets, 5 ms make 5000 samples due:
// four packets go out and 904 samples wait.
void NrxSimulator::pump_stream() {
    if (!m_stream.active || !m_data || m_data->state() != QAbstractSocket::ConnectedState)
        return;
    Stream& st = m_stream;
    const double elapsed = (m_stream_clock.nsecsElapsed() - st.start_ns) * 1e-9;
    const qint64 due = static_cast<qint64>(elapsed * st.rate);
    // Moves index and time stamp together, for sent and skipped packets alike. Adding 1000000000
    // ps to 999500000000 carries one second into tsi and leaves 500000000.
    auto advance = [&st] {
        st.next += st.packet;
        st.tsf += st.packet * st.period_ps;
        st.tsi += st.tsf / PS_PER_SECOND;
        st.tsf %= PS_PER_SECOND;
    };
    const qint64 max_lag = static_cast<qint64>(STREAM_MAX_LAG_S * st.rate);
    // One second of samples at four bytes each, plus 64 KB of allowance so that slow streams are
    // not cut short.
    const qint64 max_queued = static_cast<qint64>(STREAM_MAX_LAG_S * st.rate) * 4 + (1 << 16);
    while (due - st.next > max_lag + st.packet || m_data->bytesToWrite() > max_queued) {
        // Packets not yet due are not skipped, so the stream cannot run ahead of time. While the
        // socket stays too full, this is where the loop ends, with all due packets dropped.
        if (st.next + st.packet > due)
            break;
        advance();
        st.dropped += st.packet;
    }
    if (st.next + st.packet > due)
        return;
    // Tested before the packets are encoded, so a change of level is announced ahead of the first
    // samples that use it.
    if (reference_level(st.mode) != st.reflevel)
        send_stream_context();
    QByteArray bytes;
    while (st.next + st.packet <= due) {
        const double t = st.tsi + st.tsf * 1e-12;
        // Passing st.next keeps the phases tied to the sample index, so tones continue correctly
        // even across skipped packets.
        const Block blk = synthesize(st.mode, st.freq, st.packet, st.decimation, t, st.next);
        encode_data(bytes, StreamId::I14Q14, st.tag, st.tsi, st.tsf, blk.samples.constData(),
                    2 * st.packet);
        advance();
    }
    m_data->write(bytes);
}

/*
 * Emulates an analyzer on the network: it listens on a control port, a data port, an HTTP port and
 * a UDP discovery port, and serves one control client at a time. Bytes from that client are cut
 * into tagged lines by control_read and run by handle_command, which changes m_settings, answers
 * through reply, or queues a block that a later turn of the event loop sends on the data channel.
 * The gain settings feed reference_level and noise_figure, from which the signal blocks are
 * synthesized. Everything tied to one client, such as its session, queue, stream and line buffer,
 * ends in drop_client, which the ways of losing a client share. start must succeed before any
 * client can be served, and all work runs from socket and timer signals.
 */
#include "simulator.h"

#include "sim_model.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

using namespace nrxproto;

namespace {

// Limits only a request whose closing blank line has not arrived yet; http_new aborts the
// connection once more than this is buffered without one.
constexpr int MAX_HTTP_REQUEST = 8192;
// A refused control client is hung up on this long after its first line.
constexpr int REFUSED_LINGER_MS = 1000;
// A stream is sent in pieces this often.
constexpr int STREAM_PUMP_MS = 5;

// One node of a command header matches its long form or its short form (the capitals).
bool node_matches(const QString& given, const QString& pattern) {
    // The capitals of the pattern make the short form: "ATTenuator" gives "ATT", so "att" and
    // "attenuator" match but "atten" does not. Digits are not capitals and drop out of the short
    // form; '*' is kept so that a name like "*IDN" has a usable one.
    QString short_form;
    for (QChar c : pattern)
        if (c.isUpper() || c == '*' || c == '?')
            short_form += c;
    return given.compare(pattern, Qt::CaseInsensitive) == 0 ||
           given.compare(short_form, Qt::CaseInsensitive) == 0;
}

bool header_matches(QString header, const QString& pattern) {
    // The leading colon is optional in what a client sends, but would add an empty first node to
    // the split and spoil the count below.
    if (header.startsWith(':'))
        header.remove(0, 1);
    const QStringList a = header.split(':');
    const QStringList b = pattern.split(':');
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const bool qa = a[i].endsWith('?'), qb = b[i].endsWith('?');
        // A query and a setting of the same name are different commands, so the question mark must
        // be on both sides or on neither. It is cut off before the nodes are compared.
        if (qa != qb)
            return false;
        if (!node_matches(qa ? a[i].chopped(1) : a[i], qb ? b[i].chopped(1) : b[i]))
            return false;
    }
    return true;
}

} // namespace

// m_model is looked up through m_options because options has been moved from by then; this needs
// m_options to be declared before m_model in the class. Setting the low bit keeps the random state
// from starting at zero.
NrxSimulator::NrxSimulator(SimulatorOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_model(sim_model(m_options.model)),
      m_rng_state(QRandomGenerator::global()->generate64() | 1) {
    m_stream_timer = new QTimer(this);
    m_stream_timer->setTimerType(Qt::PreciseTimer);
    m_stream_timer->setInterval(STREAM_PUMP_MS);
    QObject::connect(m_stream_timer, &QTimer::timeout, this, &NrxSimulator::pump_stream);
    m_stream_clock.start();
    // A speed below 1 is raised to 1, so scene time never runs slower than real time and the
    // divisions by speed in pump_blocks are never by zero.
    m_options.speed = std::clamp(m_options.speed, 1.0, SimulatorOptions::MAX_SPEED);
    // The origin is taken just before m_scene_clock starts, so that clock reading zero stands for
    // this moment in scene_time.
    m_origin_s = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    m_scene_clock.start();
    m_options.scene.schedule_origin = m_origin_s;
    m_trigger_timer = new QTimer(this);
    // Single shot, because pump_blocks works out a new delay each time it finds the trigger not
    // yet met.
    m_trigger_timer->setSingleShot(true);
    QObject::connect(m_trigger_timer, &QTimer::timeout, this, &NrxSimulator::pump_blocks);
}

NrxSimulator::~NrxSimulator() = default;

// Opens the four sockets in turn and gives up at the first that fails, naming it in error if the
// caller passed one.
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
    // Connected only once all four ports are open, so a start that failed halfway never handles a
    // client.
    QObject::connect(m_control_server, &QTcpServer::newConnection, this,
                     &NrxSimulator::new_control);
    QObject::connect(m_data_server, &QTcpServer::newConnection, this, &NrxSimulator::new_data);
    QObject::connect(m_http_server, &QTcpServer::newConnection, this, &NrxSimulator::http_new);
    QObject::connect(m_discovery, &QUdpSocket::readyRead, this, &NrxSimulator::discovery_read);
    return true;
}

// The port getters report what the socket is really bound to, which differs from the option when
// that is 0 and the system picks a free port. Before start they return 0.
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

// Ends everything that belongs to the current client and leaves the simulator ready for the next.
// It emits no signal itself, so callers that want client_disconnected heard must emit it.
void NrxSimulator::drop_client() {
    stop_stream(QString());
    abort_blocks("connection closed");
    if (m_control) {
        // Handlers are cut before abort, which emits disconnected at once; otherwise the handler
        // set in take_control would call drop_client again from inside this call.
        m_control->disconnect(this);
        m_control->abort();
        m_control->deleteLater();
        m_control = nullptr;
    }
    if (m_data) {
        m_data->disconnect(this);
        m_data->abort();
        m_data->deleteLater();
        m_data = nullptr;
    }
    m_line.clear();
    // With an empty session new_data turns every data connection away, until take_control makes a
    // new one.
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
        // A control socket that is already closing no longer counts as held, so take_control may
        // replace it right here.
        if (!held()) {
            take_control(s);
            continue;
        }
        // One client at a time. Whether this one waits in vain is decided at its first line, not
        // at its connect: a client that reconnects closes its old connection first, and that
        // close may be seen here just after the new connection.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            if (!held()) {
                // Removes this very handler, so that control_read alone reads the socket from now
                // on.
                s->disconnect(this);
                take_control(s);
                // Must follow take_control, whose drop_client clears m_line. The buffer can hold
                // the start of a line read while the place was still taken; control_read then
                // appends the unread bytes and runs what is complete.
                m_line = *buffer;
                control_read();
                return;
            }
            refuse_control(s, *buffer);
        });
    }
}

void NrxSimulator::hang_up() {
    if (!m_control)
        return;
    // drop_client disconnects the socket's handlers, so the signal has to be emitted here.
    drop_client();
    emit client_disconnected();
}

bool NrxSimulator::held() const {
    return m_control && m_control->state() == QAbstractSocket::ConnectedState;
}

void NrxSimulator::take_control(QTcpSocket* s) {
    // The old socket may still exist in a closing state. It is cleaned up first, so listeners see
    // its client_disconnected before the new client_connected.
    if (m_control) {
        drop_client();
        emit client_disconnected();
    }
    m_control = s;
    m_holder = QString("%1:%2 since %3 UTC")
                   .arg(s->peerAddress().toString())
                   .arg(s->peerPort())
                   .arg(QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd HH:mm:ss"));
    // A fresh random token for each client. The data channel must open with "SESSION" and this
    // token, which ties it to the control client that asked for it.
    m_session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QObject::connect(s, &QTcpSocket::readyRead, this, &NrxSimulator::control_read);
    QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
        // Only the socket that still holds the place may end the session; a late signal from a
        // replaced one is ignored.
        if (m_control == s) {
            drop_client();
            emit client_disconnected();
        }
    });
    emit client_connected();
}

// Answers each complete tagged line with an error naming the holder, and keeps an unfinished line
// in buffer for the next call. Lines without a number and a space get no answer.
void NrxSimulator::refuse_control(QTcpSocket* s, QByteArray& buffer) {
    buffer.append(s->readAll());
    // The property marks the socket at its first call, so that the hang-up timer below is started
    // once however many lines follow.
    const bool first = !s->property("refused").toBool();
    s->setProperty("refused", true);
    qsizetype start = 0;
    for (qsizetype nl; (nl = buffer.indexOf('\n', start)) >= 0; start = nl + 1) {
        const QByteArray line = buffer.mid(start, nl - start).trimmed();
        const qsizetype sp = line.indexOf(' ');
        bool ok = false;
        const quint32 tag = line.left(sp).toUInt(&ok);
        if (ok && sp > 0)
            s->write(QByteArray::number(tag) + ' ' + REPLY_ERR + " in use by " + m_holder.toUtf8() +
                     '\n');
    }
    buffer.remove(0, start);
    if (buffer.size() > MAX_LINE_LENGTH) {
        s->abort();
        return;
    }
    // Time to read the answer; then the analyzer hangs up, whatever the client does.
    if (first)
        QTimer::singleShot(REFUSED_LINGER_MS, s, [s] { s->disconnectFromHost(); });
}

void NrxSimulator::reply(quint32 tag, const QByteArray& word, const QString& text) {
    // A stalled client gets no more replies until drop_client clears the flag.
    if (!m_control || m_stalled)
        return;
    QByteArray line = QByteArray::number(tag) + ' ' + word;
    if (!text.isEmpty())
        line += ' ' + text.toUtf8();
    if (misbehaving(Misbehaviour::ReplyLate)) {
        // The late line goes to the socket that asked, if it still exists, and not to whichever
        // client holds m_control by then.
        QPointer<QTcpSocket> control = m_control;
        QTimer::singleShot(LATE_MS, this, [control, line] {
            if (control)
                control->write(line + '\n');
        });
        return;
    }
    send(m_control, line + '\n');
}

// Takes lines of the form "<tag> <header> <arguments>": "12 ABC 5,6" becomes tag 12, header "ABC"
// and arguments "5,6". Several lines may arrive in one read, and a line may be spread over
// several.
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
        const quint32 tag = line.left(sp).toUInt(&ok);
        // Without a valid tag there is nothing to address an answer to, so the line is skipped in
        // silence.
        if (!ok || sp < 0)
            continue;
        const QString command = QString::fromUtf8(line.mid(sp + 1)).trimmed();
        const int sp2 = command.indexOf(' ');
        handle_command(tag, sp2 < 0 ? command : command.left(sp2),
                       sp2 < 0 ? QString() : command.mid(sp2 + 1).trimmed());
        // The command may have cost the client its connection. drop_client has then cleared
        // m_line, and start no longer fits it.
        if (!m_control)
            return;
    }
    m_line.remove(0, start);
    // Whole lines are gone by now, so this measures one unfinished line.
    if (m_line.size() > MAX_LINE_LENGTH)
        drop_client();
}

// Tries the known commands in turn and returns at the first match. Each reply carries the tag of
// its command, because blocks and streams started earlier may be answered in between.
void NrxSimulator::handle_command(quint32 tag, const QString& header, const QString& args) {
    auto ok = [&](const QString& text = QString()) { reply(tag, REPLY_OK, text); };
    auto err = [&](const QString& text) { reply(tag, REPLY_ERR, text); };
    auto is = [&](const QString& pattern) { return header_matches(header, pattern); };
    auto choice = [&](const QStringList& allowed, QString& target) {
        for (const QString& a : allowed)
            if (a.compare(args, Qt::CaseInsensitive) == 0) {
                // The spelling from the list is stored, not the client's: reference_level and
                // noise_figure compare with "MEDIUM" and "LOW" exactly, so "medium" must become
                // "MEDIUM" here.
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
        // The stream and the waiting blocks are first ended with errors under their own tags; the
        // OK for this command comes after them.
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
        const QStringList steps = m_model.attenuator_steps;
        // Compared as text with the model's list, so the conversion below only ever sees a listed
        // step.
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
        return choice(m_model.pll_references, m_settings.pll_reference);
    if (is(cmd::TRIGGER_TYPE)) {
        // Waiting blocks were armed for the old trigger, so they are ended with an error before
        // the new type is taken.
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
        // Reached only when all three numbers were read, so a malformed request leaves the waiting
        // blocks alone.
        abort_blocks("trigger changed");
        return ok();
    }
    if (is(cmd::SYNC_MASTER))
        return ok();
    if (is(cmd::FLATTENING)) {
        // The gain every 10 MHz over the whole range; the client interpolates between them.
        QStringList items;
        // Runs from 0 to 8.1 GHz inclusive, which makes 811 "frequency:gain" items in one reply
        // line.
        for (double f = 0.0; f <= 8.1e9; f += 10e6)
            items << QString("%1:%2").arg(f, 0, 'f', 0).arg(m_options.scene.ripple(f), 0, 'f', 4);
        return ok(items.join(','));
    }
    if (is(cmd::CAPTURE_STREAM))
        return start_stream(tag, args);
    if (is(cmd::CAPTURE_STREAM_STOP)) {
        // The empty reason keeps stop_stream from sending an error under the stream's own tag; the
        // client asked for this end and gets only the OK.
        stop_stream(QString());
        return ok();
    }
    if (is(cmd::CAPTURE_BLOCK)) {
        // Streams and blocks share the data channel and exclude each other; start_stream likewise
        // refuses while blocks are queued.
        if (m_stream.active)
            return err("a stream is running");
        const QStringList p = args.split(',');
        PendingBlock b;
        b.tag = tag;
        bool f = false, s = false, d = false;
        // With fewer than four fields the flags stay false and the request is refused below. A
        // fifth field, "FREE", makes the block ignore the trigger.
        if (p.size() >= 4) {
            b.mode = p[0].trimmed().toUpper();
            b.freq = p[1].toDouble(&f);
            b.samples = p[2].toInt(&s);
            b.decimation = p[3].toInt(&d);
            b.free_run = p.size() >= 5 && p[4].trimmed().compare("FREE", Qt::CaseInsensitive) == 0;
        }
        if (!f || !s || !d || rfe_mode_code(b.mode) < 0 || b.samples < 16 ||
            b.samples > MAX_BLOCK_SAMPLES || b.decimation < 1 || b.decimation > 1024)
            return err("malformed block request");
        // DD has no tuning to check; send_block reports a quarter of the sample rate as its
        // frequency.
        if (b.mode != "DD" &&
            (b.freq < m_model.min_tunable(b.mode) || b.freq > m_model.max_tunable(b.mode)))
            return err("frequency out of range");
        m_hostile = true;
        switch (m_options.misbehaviour) {
        case Misbehaviour::StallMidReply:
            // Half a reply without a line end. m_stalled then silences reply and pump_blocks, so
            // the client waits on the unfinished line.
            send(m_control, QByteArray::number(tag) + " O");
            m_stalled = true;
            return;
        case Misbehaviour::EndlessLine: {
            send(m_control, QByteArray::number(tag) + " OK ");
            m_stalled = true;
            // The timer holds on to this one socket, so a client that connects later is not sent
            // the endless line.
            QPointer<QTcpSocket> control = m_control;
            auto* endless = new QTimer(this);
            QObject::connect(endless, &QTimer::timeout, this, [control, endless] {
                if (!control || control->state() != QAbstractSocket::ConnectedState) {
                    endless->deleteLater();
                    return;
                }
                // Adds 64 KiB per tick only while less than 1 MiB is unsent, so a client that
                // stops reading does not make the buffer grow without end.
                if (control->bytesToWrite() < (1 << 20))
                    control->write(QByteArray(1 << 16, 'x'));
            });
            endless->start(1);
            return;
        }
        case Misbehaviour::WaitForever: {
            ok();
            QPointer<QTcpSocket> control = m_control;
            auto* waits = new QTimer(this);
            QObject::connect(waits, &QTimer::timeout, this, [this, control, waits, tag] {
                // Ends when the client is gone or replaced, or when the misbehaviour is switched
                // off. The block itself is never queued.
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
        // The OK is sent before the block is queued, and schedule_pump waits for the next turn of
        // the event loop, so the acceptance comes ahead of any wait or error for the same tag.
        ok();
        m_queue.enqueue(b);
        schedule_pump();
        return;
    }
    err("unknown command: " + header.left(40));
}

// The input level that just fills the converter: attenuation raises it and gain lowers it. With 20
// of attenuation and MEDIUM gain it is the saturation level plus 20 plus 10. In HDR mode only
// hdr_gain counts, and a setting of 25 is neutral.
double NrxSimulator::reference_level(const QString& mode) const {
    double gain = 0.0;
    if (mode == "HDR")
        gain = m_settings.hdr_gain - 25.0;
    else if (m_settings.psfm_gain == "MEDIUM")
        gain = -10.0;
    else if (m_settings.psfm_gain == "LOW")
        gain = -20.0;
    return m_model.saturation_level + m_settings.attenuator - gain;
}

FrontEnd NrxSimulator::front_end(const QString& mode) const {
    return FrontEnd{reference_level(mode), noise_figure()};
}

double NrxSimulator::scene_time() const {
    // Real time elapsed, stretched by speed: at speed 4, 2.5 s after the start is the origin plus
    // 10 s.
    return m_origin_s + m_scene_clock.nsecsElapsed() * 1e-9 * m_options.speed;
}

const Scene& NrxSimulator::live_scene() {
    // Set on every use: a test may have replaced the whole scene since.
    m_options.scene.schedule_origin = m_origin_s;
    return m_options.scene;
}

NrxSimulator::Block NrxSimulator::synthesize(const QString& mode, double freq, int n,
                                             int decimation, double t, qint64 first_sample) {
    return synthesize_block(live_scene(), front_end(mode), mode, freq, n, decimation, t,
                            first_sample, m_rng_state);
}

// Attenuation adds to the noise figure one for one and lower gain adds more: 10 of attenuation
// with LOW gain gives the scene's figure plus 24.
double NrxSimulator::noise_figure() const {
    double nf = m_options.scene.noise_figure + m_settings.attenuator;
    if (m_settings.psfm_gain == "MEDIUM")
        nf += 6.0;
    else if (m_settings.psfm_gain == "LOW")
        nf += 14.0;
    return nf;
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
        // Only a query of exactly two words is answered. The second is the client's own token, at
        // most 64 bytes, which is echoed so that the client can match the reply to its query.
        if (parts.size() != 2 || parts[0] != DISCOVERY_QUERY || parts[1].size() > 64)
            continue;
        if (m_options.misbehaviour == Misbehaviour::DiscoveryJunk) {
            QByteArray junk(200, Qt::Uninitialized);
            for (char& c : junk)
                c = static_cast<char>(QRandomGenerator::global()->generate());
            m_discovery->writeDatagram(junk, sender, port);
            // Right prefix and token but broken fields, so it gets past a client's first checks
            // and reaches its field parser.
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
        // PORT is the control port really bound, so a client can connect from this reply alone.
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
            // Waits for the blank line that ends the headers. Only the request line is looked at;
            // other headers and a body are ignored.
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
            // Closes only after the written response has gone out, unlike abort, which would
            // discard it.
            s->disconnectFromHost();
            if (restart) {
                // Like the real analyzer: the link drops and the box comes back a moment later.
                QTimer::singleShot(100, this, [this] {
                    // Settings return to their defaults as after a power cycle. drop_client is
                    // silent, so listeners hear restarted and not client_disconnected.
                    drop_client();
                    m_settings = SimSettings();
                    emit restarted();
                });
            }
        });
    }
}

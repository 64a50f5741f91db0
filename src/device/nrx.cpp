/*
 * Drives one analyzer through an NrxLink: checks what callers ask for, turns it into text commands
 * and hands the replies back through callbacks. Connecting is a chain of requests that learns the
 * identity, the session and the ports, then opens the data channel. Settings are checked first,
 * even on a bare device, and a bad one is printed instead of sent. The trigger type last sent is
 * remembered because block captures need it to decide whether silence is acceptable. Calls return
 * at once; outcomes come later from the event loop.
 */
#include "device/nrx.h"

#include "device/capture_device.h"

#include "device/nrx_link.h"
#include "device/protocol.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <cstdio>

Q_LOGGING_CATEGORY(lcNrx, "nrx.device", QtInfoMsg)

using namespace nrxproto;

namespace {

// Fixed console notice for a refused setting; the value is quoted so control characters show.
void refuse(const QString& name, const QVariant& value) {
    const QString shown =
        value.toString().toHtmlEscaped().replace('\n', "\\n").replace('\r', "\\r");
    std::printf("REFUSED DEVICE SETTING %s: \"%s\" IS NOT A KNOWN VALUE\n", qPrintable(name),
                qPrintable(shown));
    // Flushed so that the notice shows at once even when stdout is a buffered pipe or file.
    std::fflush(stdout);
}

// Guards the line-based control protocol: the link ends each command with a newline, so one inside
// the text would split it into two lines. Tab counts as a control character too.
bool has_control_chars(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// The entry of `allowed` equal to value without regard to case, or empty.
QString canonical(const QString& value, const QStringList& allowed) {
    // Returns the list's own spelling, so what is sent does not depend on how the caller typed it:
    // " abc " matches an entry "ABC" and yields "ABC".
    for (const QString& a : allowed)
        if (a.compare(value.trimmed(), Qt::CaseInsensitive) == 0)
            return a;
    return QString();
}

// Splits an address into host and port. "[::1]:5000" gives "::1" and 5000, "box:5000" gives "box"
// and 5000, and "fe80::1", with more than one colon and no brackets, is a host as a whole. On
// false, host and port may already have been written and must not be used.
bool split_address(const QString& address, QString& host, quint16& port) {
    QString a = address.trimmed();
    if (a.isEmpty() || has_control_chars(a))
        return false;
    port = DEFAULT_CONTROL_PORT;
    QString port_text;
    if (a.startsWith('[')) {
        const int close = a.indexOf(']');
        if (close < 0)
            return false;
        // For "[::1]" the bracket closes at index 4, so three characters are taken: "::1".
        host = a.mid(1, close - 1);
        const QString rest = a.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return false;
            port_text = rest.mid(1);
        }
    } else if (a.count(':') == 1) {
        host = a.section(':', 0, 0);
        port_text = a.section(':', 1);
    } else {
        host = a; // a bare IPv6 address or a host name
    }
    // An empty port, as in "box:", keeps the default. The range is checked before the cast, since
    // 70000 would otherwise wrap to 4464.
    if (!port_text.isEmpty()) {
        bool ok = false;
        const uint p = port_text.toUInt(&ok);
        if (!ok || p == 0 || p > 65535)
            return false;
        port = static_cast<quint16>(p);
    }
    return !host.isEmpty();
}

// Fields count from 0, so in "maker,model,serial,firmware" the model is 1. A missing field, or no
// identification yet, gives an empty string.
QString id_field(const QString& id, int index) {
    return id.section(',', index, index).trimmed();
}

} // namespace

NRX::NRX(QObject* parent)
    : QObject(parent), m_properties(std::make_shared<DeviceProperties>(BASE_PROPERTIES())) {}

NRX::NRX(const DeviceProperties& properties, const QString& device_id, QObject* parent)
    : QObject(parent), m_bare(true), m_properties(std::make_shared<DeviceProperties>(properties)),
      m_device_id(device_id) {}

// Defined here because the header only forward-declares NrxLink, and destroying the unique_ptr
// needs the complete type.
NRX::~NRX() = default;

// Reflects the control socket alone, so it already turns true while connect() is still identifying
// the analyzer and before the data channel is open.
bool NRX::is_connected() const {
    return m_link && m_link->is_open();
}

QString NRX::serial() const {
    return id_field(m_device_id, 2);
}
QString NRX::model() const {
    return id_field(m_device_id, 1);
}
QString NRX::firmware() const {
    return id_field(m_device_id, 3);
}

// An IPv6 host gets its brackets back, or its colons would run into the port. A port of 0 means
// none is known, and the host stands alone.
QString NRX::http_address() const {
    const QString host = m_host.contains(':') ? "[" + m_host + "]" : m_host;
    return m_http_port ? QString("%1:%2").arg(host).arg(m_http_port) : host;
}

// Runs in this order: control socket, identification, session, web port, data port, data socket,
// success. Each step starts from the reply to the one before, and a fatal error in any of them
// ends in fail.
void NRX::connect(const QString& address, Done on_success, Failed on_failure) {
    m_address = address;
    QPointer<NRX> self(this);
    auto fail = [self, on_failure](const QString& error) {
        if (!self)
            return;
        // Closed before the caller hears of the failure: close() detaches the sockets and drops
        // outstanding requests, so nothing of this attempt is answered afterwards.
        if (self->m_link)
            self->m_link->close();
        qCWarning(lcNrx) << "cannot connect to" << self->m_address << ":" << error;
        if (on_failure)
            on_failure(error);
    };
    if (m_bare) {
        // Posted rather than called directly, so that the caller's callback runs after connect()
        // has returned, as it does for a network failure.
        QTimer::singleShot(0, this, [fail] { fail("a bare device cannot connect"); });
        return;
    }
    QString host;
    quint16 port = 0;
    if (!split_address(address, host, port)) {
        QTimer::singleShot(0, this, [fail, address] { fail("invalid address: " + address); });
        return;
    }
    if (m_link)
        m_link->close();
    m_host = host;
    // The time-out is handed over here, so a later set_timeout() takes effect with the next
    // connect().
    m_link = std::make_unique<NrxLink>(m_timeout_ms);
    // The link answers its outstanding requests, blocks and streams with the error before it emits
    // lost, so connection_lost comes after those callbacks.
    QObject::connect(m_link.get(), &NrxLink::lost, this,
                     [this](const QString& error) { emit connection_lost(error); });
    NrxLink* link = m_link.get();

    // The steps are written last to first because each lambda captures the next one by value.
    auto open_data = [self, link, fail, on_success](quint16 data_port, const QString& session) {
        link->open_data(
            data_port, session,
            [self, on_success] {
                if (!self)
                    return;
                qCDebug(lcNrx).noquote()
                    << "connected to" << self->m_address << "(" << self->m_device_id << ")";
                if (on_success)
                    on_success();
            },
            fail);
    };
    auto ask_ports = [self, link, fail, open_data](const QString& session) {
        // The web port is optional: an error or an unusable number does not stop the connection,
        // whereas the data port below must be valid.
        link->request(cmd::HTTP_PORT, [self, link, fail, open_data, session](bool ok,
                                                                             const QString& text) {
            if (!self)
                return;
            // A port beyond the range would wrap around to another one; the default serves then.
            if (ok && !parse_port(text, &self->m_http_port))
                qCWarning(lcNrx).noquote()
                    << "ignoring the analyzer's invalid web server port" << text.left(40);
            link->request(cmd::DATA_PORT, [fail, open_data, session](bool ok, const QString& text) {
                quint16 p = 0;
                // On failure text holds the error message, on success the analyzer's answer; hence
                // the two forms of the message.
                if (!ok || !parse_port(text, &p))
                    return fail(ok ? "invalid data port: " + text.left(40) : text);
                open_data(p, session);
            });
        });
    };
    auto identify = [self, link, fail, ask_ports] {
        link->request(cmd::IDN, [self, link, fail, ask_ports](bool ok, const QString& text) {
            if (!self)
                return;
            if (!ok)
                return fail(text);
            // Three commas make the four fields that model(), serial() and firmware() index;
            // further fields are tolerated.
            if (text.count(',') < 3 || has_control_chars(text))
                return fail("unexpected identification: " + text.left(80));
            // Must be set before the properties are chosen, as model() reads it. The new set is
            // written into the existing shared object, so holders of an earlier properties()
            // pointer see the model's values too.
            self->m_device_id = text.trimmed();
            *self->m_properties = properties_for_model(self->model());
            link->request(cmd::SESSION, [fail, ask_ports](bool ok, const QString& text) {
                if (!ok || text.trimmed().isEmpty() || text.size() > 64)
                    return fail(ok ? "invalid session" : text);
                ask_ports(text.trimmed());
            });
        });
    };
    qCDebug(lcNrx).noquote() << "connecting to" << address;
    link->open_control(host, port, identify, fail);
}

// Outstanding callbacks are dropped without being called, and connection_lost is not emitted.
// m_link stays set, so later requests reach the closed link and are answered with "not connected".
void NRX::disconnect() {
    qCDebug(lcNrx).noquote() << "disconnecting from" << m_address;
    if (m_link)
        m_link->close();
}

// Interpolates linearly between the two neighbouring entries and holds the end values outside the
// table. With (1 GHz, 2 dB) and (2 GHz, 4 dB), 1.25 GHz gives x = 0.25 and 2.5 dB.
double NRX::flattening_correction(double freq_hz) const {
    if (!is_flattening_enabled())
        return 0.0;
    const auto& t = m_flattening;
    if (freq_hz <= t.front().first)
        return t.front().second;
    if (freq_hz >= t.back().first)
        return t.back().second;
    // A frequency strictly between the ends lands on the second entry or later, so the entry
    // before it exists. The strictly ascending order keeps the divisor above zero.
    auto it =
        std::lower_bound(t.begin(), t.end(), freq_hz,
                         [](const QPair<double, double>& e, double f) { return e.first < f; });
    const auto& hi = *it;
    const auto& lo = *(it - 1);
    const double x = (freq_hz - lo.first) / (hi.first - lo.first);
    return lo.second + x * (hi.second - lo.second);
}

bool parse_flattening(const QString& text, QVector<QPair<double, double>>* out) {
    QVector<QPair<double, double>> table;
    for (const QString& item : text.split(',', Qt::SkipEmptyParts)) {
        bool a = false, b = false;
        const double f = item.section(':', 0, 0).toDouble(&a);
        const double g = item.section(':', 1, 1).toDouble(&b);
        if (!a || !b || !std::isfinite(f) || !std::isfinite(g) || item.count(':') != 1 ||
            (!table.isEmpty() && f <= table.back().first))
            return false;
        table.append({f, g});
    }
    if (table.size() < 2)
        return false;
    *out = table;
    return true;
}

// Loaded means finished, not successful: it also runs after an error or a malformed table, and the
// previous table then stays in use. Applying the table is switched separately by
// flattening_enabled().
void NRX::configure_flattening(std::function<void()> loaded) {
    QPointer<NRX> self(this);
    if (m_bare || !m_link) {
        QTimer::singleShot(0, this, [loaded] {
            if (loaded)
                loaded();
        });
        return;
    }
    m_link->request(cmd::FLATTENING, [self, loaded](bool ok, const QString& text) {
        if (!self)
            return;
        if (ok) {
            QVector<QPair<double, double>> table;
            if (parse_flattening(text, &table))
                self->m_flattening = table;
            else
                qCWarning(lcNrx) << "ignoring malformed flattening vectors";
        } else {
            qCWarning(lcNrx) << "flattening vectors not loaded:" << text;
        }
        if (loaded)
            loaded();
    });
}

// A failure is logged and done still runs, so a sequence of clean-up steps carries on past a
// refused or timed-out one. After a disconnect() the outstanding done callbacks do not come.
void NRX::step_done(const QString& command, Done done) {
    if (m_bare || !m_link) {
        QTimer::singleShot(0, this, [done] {
            if (done)
                done();
        });
        return;
    }
    m_link->request(command, [command, done](bool ok, const QString& text) {
        if (!ok)
            qCWarning(lcNrx) << command << "failed:" << text;
        if (done)
            done();
    });
}

void NRX::abort(Done done) {
    step_done(cmd::ABORT, std::move(done));
}
void NRX::sweep_clear(Done done) {
    step_done(cmd::SWEEP_CLEAR, std::move(done));
}
void NRX::flush(Done done) {
    step_done(cmd::FLUSH, std::move(done));
}
void NRX::reset() {
    // The remembered type goes back as well; a stale "LEVEL" or "PULSE" would let capture_block()
    // mark later blocks as allowed to wait.
    m_trigger_type = "NONE";
    step_done(cmd::RESET, {});
}

void NRX::setting(const QString& name, const QString& value, const QStringList& allowed,
                  const QString& command) {
    const QString c = canonical(value, allowed);
    if (c.isEmpty()) {
        refuse(name, value);
        return;
    }
    if (m_bare || !m_link)
        return;
    step_done(command + ' ' + c, {});
}

void NRX::iq_output_path(const QString& path) {
    setting("iq_output_path", path, m_properties->IQ_OUTPUT_PATHS, cmd::IQ_OUTPUT_PATH);
}
void NRX::pll_reference(const QString& reference) {
    setting("pll_reference", reference, m_properties->PLL_REFERENCES, cmd::PLL_REFERENCE);
}
void NRX::psfm_gain(const QString& gain) {
    const QString c = canonical(gain, m_properties->PSFM_GAINS);
    if (c.isEmpty())
        return refuse("psfm_gain", gain);
    if (!m_bare && m_link)
        step_done(cmd::PSFM_GAIN + ' ' + c.toUpper(), {});
}

void NRX::attenuator(const QVariant& db) {
    bool ok = false;
    const double v = db.toDouble(&ok);
    // Whole numbers are reduced to one spelling for the lookup: 10, 10.0 and "10" all become "10",
    // while 10.5 or non-numeric text becomes empty and is refused. The bound keeps the cast within
    // range.
    const QString text = ok && std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1000
                             ? QString::number(qlonglong(v))
                             : QString();
    if (text.isEmpty() || !m_properties->ATTENUATOR_STEPS_DB.contains(text))
        return refuse("attenuator", db);
    if (!m_bare && m_link)
        step_done(cmd::ATTENUATOR + ' ' + text, {});
}

void NRX::hdr_gain(double db) {
    if (!std::isfinite(db) || db < -10.0 || db > 60.0)
        return refuse("hdr_gain", db);
    if (!m_bare && m_link)
        step_done(cmd::HDR_GAIN + ' ' + QString::number(db, 'g', 10), {});
}

// A missing type counts as "NONE". "LEVEL" needs all three numbers and sends two commands, first
// the level and then, by falling through, the type.
void NRX::trigger(const OptionMap& settings) {
    const QString type =
        canonical(settings.value("type", "NONE").toString(), {"NONE", "LEVEL", "PULSE"});
    if (type.isEmpty())
        return refuse("trigger type", settings.value("type"));
    if (type == "LEVEL") {
        bool a = false, b = false, c = false;
        const double fstart = settings.value("fstart").toDouble(&a);
        const double fstop = settings.value("fstop").toDouble(&b);
        const double amplitude = settings.value("amplitude").toDouble(&c);
        if (!a || !b || !c || !std::isfinite(fstart) || !std::isfinite(fstop) ||
            !std::isfinite(amplitude))
            return refuse("trigger level", QString("%1..%2 at %3")
                                               .arg(settings.value("fstart").toString(),
                                                    settings.value("fstop").toString(),
                                                    settings.value("amplitude").toString()));
        if (m_bare || !m_link)
            return;
        // The band may be given in either order: 2e9 and 1e9 at -50 are sent as
        // "1000000000.0,2000000000.0,-50.000".
        step_done(QString("%1 %2,%3,%4")
                      .arg(cmd::TRIGGER_LEVEL)
                      .arg(std::min(fstart, fstop), 0, 'f', 1)
                      .arg(std::max(fstart, fstop), 0, 'f', 1)
                      .arg(amplitude, 0, 'f', 3),
                  {});
    }
    if (m_bare || !m_link)
        return;
    // Recorded when sent, without waiting for the acknowledgement, so a block requested right
    // afterwards is already judged by the new trigger.
    m_trigger_type = type;
    step_done(cmd::TRIGGER_TYPE + ' ' + type, {});
}

void NRX::scpiset(const QString& command) {
    // Checked before trimming, so even a trailing newline gets the command refused.
    if (command.trimmed().isEmpty() || has_control_chars(command) ||
        command.size() > nrxproto::MAX_LINE_LENGTH / 2)
        return refuse("scpi command", command.left(80));
    if (m_bare || !m_link)
        return;
    step_done(command.trimmed(), {});
}

// Unlike the done callbacks, reply is called without a check and must be set.
void NRX::query(const QString& command, Reply reply) {
    if (has_control_chars(command)) {
        refuse("query", command.left(80));
        QTimer::singleShot(0, this, [reply] { reply(false, "refused command"); });
        return;
    }
    if (m_bare || !m_link) {
        QTimer::singleShot(0, this, [reply] { reply(false, "not connected"); });
        return;
    }
    m_link->request(command, std::move(reply));
}

void NRX::capture_block(const BlockRequest& request, BlockResult result) {
    if (m_bare || !m_link) {
        QTimer::singleShot(0, this, [result] { result(false, "not connected", CaptureData()); });
        return;
    }
    if (rfe_mode_code(request.rfe_mode) < 0 || request.samples <= 0 ||
        request.samples > MAX_BLOCK_SAMPLES || request.decimation < 1 ||
        !std::isfinite(request.freq)) {
        QTimer::singleShot(0, this,
                           [result] { result(false, "invalid block request", CaptureData()); });
        return;
    }
    // For mode SH at 2.4 GHz, 1024 samples and decimation 4, the arguments read
    // "SH,2400000000,1024,4". The frequency goes out in whole hertz, which is why the expected one
    // is rounded below.
    QString command = QString("%1 %2,%3,%4,%5")
                          .arg(cmd::CAPTURE_BLOCK, request.rfe_mode)
                          .arg(request.freq, 0, 'f', 0)
                          .arg(request.samples)
                          .arg(request.decimation);
    if (request.free_run)
        command += ",FREE";
    // Describes the block that must come back; the link fails a block whose context disagrees,
    // such as a stale one after a retune.
    BlockExpectation expect;
    expect.samples = request.samples;
    // Direct digitisation reports its fixed tuning whatever was asked for.
    if (request.rfe_mode != "DD")
        expect.freq = std::round(request.freq);
    expect.rfe_mode = request.rfe_mode;
    expect.decimation = request.decimation;
    if (m_properties) {
        // Mode and decimation determine the rate; the link accepts a deviation of 1%, so 1 MHz at
        // 100 MHz.
        const double rate =
            capture_geometry(*m_properties, request.rfe_mode, request.decimation).sample_rate;
        if (rate > 0.0)
            expect.sample_rate = rate;
    }
    // Only a block that waits for a trigger may be kept waiting by the analyzer.
    expect.may_wait = !request.free_run && m_trigger_type != "NONE";
    m_link->request_block(command, expect, std::move(result));
}

// Forgets the blocks on this side only. The analyzer is not told, and packets that still arrive
// for them are discarded by tag; abort() is the command to it.
void NRX::cancel_blocks() {
    if (m_link)
        m_link->cancel_blocks();
}

quint32 NRX::open_stream(const QString& command, StreamPacket packet, StreamEnded ended) {
    if (m_bare || !m_link) {
        QTimer::singleShot(0, this, [ended] { ended("not connected"); });
        return 0;
    }
    return m_link->request_stream(command, std::move(packet), std::move(ended));
}

// Does not run the stream's ended callback. A tag that is no longer known is ignored.
void NRX::forget_stream(quint32 tag) {
    if (m_link)
        m_link->end_stream(tag);
}

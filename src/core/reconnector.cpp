#include "core/reconnector.h"

#include "core/device_connector.h"
#include "device/nrx.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcReconnect, "reconnect")

namespace {

QString clock_text(const QDateTime& when) {
    return when.toString(Qt::ISODate);
}

} // namespace

Reconnector::Reconnector(SpecAController* controller, DeviceConnector* connector)
    : QObject(connector), m_controller(controller), m_connector(connector),
      m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Reconnector::attempt);
    connect(controller, &SpecAController::device_change, this, &Reconnector::device_changed);
    connect(controller, &SpecAController::state_change, this, &Reconnector::state_changed);
}

Reconnector::~Reconnector() = default;

bool Reconnector::enabled() const {
    return m_controller->get_options().value(QLatin1String(OPTION), true).toBool();
}

int Reconnector::wait_ms(int n) {
    int wait = FIRST_WAIT_MS;
    for (int i = 0; i < n && wait < LONGEST_WAIT_MS; ++i)
        wait *= 2;
    return std::min(wait, LONGEST_WAIT_MS);
}

QString Reconnector::continuation_name(const QString& filename) {
    const QFileInfo info(filename);
    const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    QString stem = info.fileName();
    stem.chop(suffix.size());
    int n = 1;
    static const QRegularExpression CONT(QStringLiteral(R"( \(cont\.(?: (\d+))?\)$)"));
    const QRegularExpressionMatch m = CONT.match(stem);
    if (m.hasMatch()) {
        n = m.captured(1).isEmpty() ? 2 : m.captured(1).toInt() + 1;
        stem.chop(m.capturedLength(0));
    }
    const QString folder = info.path();
    for (;; ++n) {
        const QString tag =
            n == 1 ? QStringLiteral(" (cont.)") : QStringLiteral(" (cont. %1)").arg(n);
        const QString candidate = QFileInfo(folder + "/" + stem + tag + suffix).filePath();
        if (!QFileInfo::exists(candidate) && !QFileInfo::exists(candidate + ".config"))
            return candidate;
    }
}

void Reconnector::start(const QString& address, const QString& error) {
    if (m_phase == Phase::Waiting || m_phase == Phase::Connecting)
        return;
    // Lost again before what was in force could be put back: keep what was taken at the first
    // loss (the controller holds only the preset now) and go on retrying.
    const bool again = m_phase == Phase::Restoring;
    ++m_generation;
    m_candidate.reset();
    m_address = address;
    qCWarning(lcReconnect).noquote()
        << QStringLiteral("lost the analyzer at %1 at %2 (%3)")
               .arg(address, clock_text(QDateTime::currentDateTime()), error);
    if (!again) {
        m_lost_at = QDateTime::currentDateTime();
        m_attempts = 0;
        m_have_config = false;
        m_restore = m_controller->dut() && !m_controller->dut()->is_bare();
        // What the operator had asked for: the pause and continue buttons keep it in the plot
        // store; the controller itself is paused by the loss already.
        m_continuous = m_controller->plot_options().value("cont_cap_mode", true).toBool();
        m_recording.clear();
        m_recording_comment.clear();
        if (ControllerFiles* files = m_controller->files(); files && files->exporting()) {
            const QDateTime now = QDateTime::currentDateTime();
            const SpecAStatePtr state = m_controller->state();
            m_time_limited = state->save_time_limited();
            m_recorded_ms = m_recording_since.isValid() ? m_recording_since.msecsTo(now) : 0;
            const QDateTime until = state->save_until().toDateTime();
            // A limit that ran out with the link is a recording that is complete.
            const bool complete = m_time_limited && until.isValid() && now >= until;
            if (!complete) {
                m_recording = files->recording_file_name();
                m_recording_comment = files->recording_comment();
            }
            // Ended now, so the file is complete (it ends with its end line) even if the program
            // is closed before the analyzer is back; the state keeps saying "recording".
            m_controller->stop_csv_export();
            if (complete) {
                m_controller->apply_settings({{"recording", false}});
            } else {
                qCWarning(lcReconnect).noquote()
                    << QStringLiteral("recording %1 paused; it continues in a new file on "
                                      "reconnection")
                           .arg(m_recording);
            }
        }
    }
    m_phase = Phase::Waiting;
    schedule_attempt();
}

void Reconnector::stop() {
    ++m_generation;
    m_timer->stop();
    if (m_phase == Phase::Connecting)
        m_connector->cancel();
    m_candidate.reset();
    if (m_phase != Phase::Idle)
        qCWarning(lcReconnect).noquote()
            << "automatic reconnection to" << m_address << "given up at"
            << clock_text(QDateTime::currentDateTime());
    m_phase = Phase::Idle;
    m_have_config = false;
    m_recording.clear();
}

void Reconnector::schedule_attempt() {
    const int wait = wait_ms(m_attempts);
    m_phase = Phase::Waiting;
    m_timer->start(wait);
    emit waiting(wait, m_attempts + 1);
}

void Reconnector::attempt() {
    if (m_phase != Phase::Waiting)
        return;
    m_phase = Phase::Connecting;
    ++m_attempts;
    const quint64 generation = ++m_generation;
    qCDebug(lcReconnect).noquote() << "attempt" << m_attempts << "to reach" << m_address;
    QPointer<Reconnector> self(this);
    auto current = [self, generation] { return self && self->m_generation == generation; };
    m_connector->attempt(
        m_address,
        [self, current](const std::shared_ptr<NRX>& dut) {
            if (current())
                self->hand_over(dut);
        },
        [self, current](const std::shared_ptr<NRX>& dut, const QString& error) {
            if (!current())
                return;
            if (dut)
                emit self->reconnected(dut);
            else
                self->attempt_failed(error);
        });
}

void Reconnector::attempt_failed(const QString& error) {
    qCInfo(lcReconnect).noquote() << "attempt" << m_attempts << "to reach" << m_address
                                  << "failed:" << error;
    schedule_attempt();
}

SpecAController::Configuration Reconnector::snapshot() const {
    SpecAController::Configuration config;
    config.state = m_controller->state()->to_json_object();
    config.general = m_controller->get_options();
    config.window = m_controller->window_options();
    config.plot = m_controller->plot_options();
    config.app = m_controller->app_options();
    config.markers = m_controller->marker_options();
    config.traces = m_controller->trace_options();
    return config;
}

void Reconnector::hand_over(const std::shared_ptr<NRX>& dut) {
    // Taken now rather than at the loss, so what the operator changed meanwhile counts too.
    if (!m_have_config && m_restore)
        m_config = snapshot();
    m_have_config = true;
    m_phase = Phase::Restoring;
    m_candidate = dut;
}

void Reconnector::device_changed(NRX* dut) {
    if (m_phase != Phase::Restoring || !m_candidate || dut != m_candidate.get())
        return;
    // The attachment presets everything before it returns; the configuration goes back on top
    // once it has, and before its first capture (50 ms later) asks the analyzer for anything.
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (m_generation == generation && m_phase == Phase::Restoring)
            restore();
    });
}

void Reconnector::restore() {
    if (m_restore)
        m_controller->restore_configuration(m_config);
    QString continued;
    if (!m_recording.isEmpty()) {
        const QString name = continuation_name(m_recording);
        if (m_controller->start_csv_export(name, m_recording_comment)) {
            // The attachment's preset reset the limit switch: the operator's comes back, and the
            // time already recorded counts against the limit.
            m_controller->apply_settings(
                {{"save_time_limited", m_time_limited},
                 {QString::fromLatin1(RECORDED), static_cast<double>(m_recorded_ms) / 1000.0}});
            m_recording_since = QDateTime::currentDateTime().addMSecs(-m_recorded_ms);
            m_controller->apply_settings({{"recording", true}});
            m_controller->apply_settings({{QString::fromLatin1(RECORDED), 0.0}});
            continued = name;
        } else {
            m_controller->apply_settings({{"recording", false}});
        }
    }
    if (m_continuous) {
        m_controller->set_continuous_capture_mode();
    } else {
        m_controller->set_pause_capture_mode();
    }
    const QDateTime now = QDateTime::currentDateTime();
    QString line = QStringLiteral("reconnected to %1 at %2 after %3 s and %4 attempt(s)")
                       .arg(m_address, clock_text(now))
                       .arg(m_lost_at.msecsTo(now) / 1000.0, 0, 'f', 1)
                       .arg(m_attempts);
    if (!continued.isEmpty())
        line += QStringLiteral("; the recording continues in ") + continued;
    qCWarning(lcReconnect).noquote() << line;
    m_phase = Phase::Idle;
    m_have_config = false;
    m_candidate.reset();
    m_recording.clear();
    emit restored(continued);
}

void Reconnector::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    if (m_phase == Phase::Idle && changed.contains(QStringLiteral("recording")) &&
        state->recording()) {
        const double earlier = state->get(QString::fromLatin1(RECORDED)).toDouble();
        m_recording_since =
            QDateTime::currentDateTime().addMSecs(-qRound64(std::max(0.0, earlier) * 1000));
    }
    // An operator who stops the recording during the outage does not want it continued; the
    // preset of the reattachment (Restoring) clears the flag on its own and does not count.
    if (m_recording.isEmpty() || m_phase == Phase::Restoring || m_phase == Phase::Idle)
        return;
    if (changed.contains(QStringLiteral("recording")) && !state->recording()) {
        qCWarning(lcReconnect).noquote()
            << "recording" << m_recording << "ended during the outage; it will not continue";
        m_recording.clear();
    }
}

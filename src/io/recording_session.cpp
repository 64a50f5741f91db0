/*
 * Writes broadcast spectra to a CSV recording, plays a recording back as the data source, and
 * saves and loads settings files. Writing goes through m_writer, which exists between
 * start_csv_export() and stop_csv_export(); after a write, check_write() ends the recording if the
 * file has failed. Playback is a chain: attach_recording() opens m_reader, attaches a bare device
 * and starts the one timer, then read_csv() handles a record and starts the timer again.
 * stop_playback() breaks the chain and drops the reader.
 */
#include "io/recording_session.h"

#include "core/controller.h"
#include "io/settings_file.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRecording, "recording")

namespace {

// Appended to the whole recording name, extension included: sweep.csv gets its settings in
// sweep.csv.config.
const QString COMPANION_SUFFIX = QStringLiteral(".config");

} // namespace

RecordingSession::RecordingSession(SpecAController* controller) : m_controller(controller) {
    // Single shot, because read_csv() starts the next wait itself after handling a record; a slow
    // record then delays the following one instead of letting timeouts pile up behind it.
    m_step_timer.setSingleShot(true);
    // Records follow at the recorded pace; a coarse timer may fire 5 % (and a little more) early.
    m_step_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_step_timer, &QTimer::timeout, controller, [this] { read_csv(); });
}

RecordingSession::~RecordingSession() {
    m_step_timer.stop();
    if (m_writer)
        m_writer->close();
}

RecordingSession* RecordingSession::install(SpecAController* controller) {
    auto session = std::make_unique<RecordingSession>(controller);
    // Taken before the move empties session. The controller owns the object from here on, so
    // callers must not delete the returned pointer.
    RecordingSession* raw = session.get();
    controller->set_files(std::move(session));
    return raw;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool RecordingSession::start_csv_export(const QString& filename, const QString& comment) {
    // Comes first so that the old file is closed before the new one is opened, even under the same
    // name; if the new one then cannot be created, no recording is running.
    stop_csv_export();
    const NRX* dut = m_controller->dut();
    const QString device_id = dut ? dut->device_id() : m_controller->state()->device_identifier();
    const bool gps = dut && dut->properties() && dut->properties()->GPS_AVAILABLE;
    auto writer = std::make_unique<CSVWriter>(filename, device_id, gps,
                                              comment.isEmpty() ? QVariant() : QVariant(comment));
    if (!writer->is_open()) {
        m_controller->dialogs().warning(
            QStringLiteral("Recording"),
            QStringLiteral("The recording was not started: %1 cannot be created (%2).")
                .arg(filename, writer->error_string()));
        return false;
    }
    // The writer stays local until it is known to be open. exporting() needs both m_writer and
    // m_export, so they are set together here and cleared together in stop_csv_export().
    m_writer = std::move(writer);
    m_export = true;
    m_comment = comment;

    // The settings file is an extra: when it cannot be written the operator is warned, but the
    // recording goes on and the result is still true.
    QString error;
    if (!SettingsFile::save(*m_controller, filename + COMPANION_SUFFIX, &error))
        m_controller->dialogs().warning(
            QStringLiteral("Recording"),
            QStringLiteral("The recording runs, but its settings could not be saved beside it "
                           "(%1): %2")
                .arg(filename + COMPANION_SUFFIX, error));
    return true;
}

void RecordingSession::stop_csv_export() {
    if (m_writer) {
        m_writer->close();
        m_writer.reset();
    }
    m_export = false;
}

void RecordingSession::write_geo(const OptionMap& geolocation) {
    if (!exporting())
        return;
    m_writer->write_geo(geolocation);
    // May destroy m_writer, so it has to stay the last step here and in write_data().
    check_write();
}

void RecordingSession::write_data(const QString& mode, double fstart, double fstop,
                                  const QVector<double>& data) {
    if (!exporting())
        return;
    m_writer->write_data(mode, fstart, fstop, data);
    check_write();
}

void RecordingSession::check_write() {
    if (!m_writer || !m_writer->failed())
        return;
    // Copied before stop_csv_export() destroys the writer they come from. Stopping comes before
    // the dialog because a spectrum arriving while it is open then finds exporting() false and
    // returns, instead of writing to the failed file and warning again.
    const QString filename = m_writer->file_name();
    const QString error = m_writer->error_string();
    stop_csv_export();
    m_controller->apply_settings({{"recording", false}});
    qCWarning(lcRecording).noquote() << "recording stopped:" << filename << error;
    m_controller->dialogs().warning(
        QStringLiteral("Recording"),
        QStringLiteral("The recording was stopped: writing to %1 failed (%2).")
            .arg(filename, error));
}

// ---------------------------------------------------------------------------------------------
// Playback

void RecordingSession::play_data() {
    const QString choice = m_controller->dialogs().open_file_name(
        QStringLiteral(" CSV File"), m_controller->default_recordings_directory,
        QStringLiteral(" CSV File (*.csv)"));
    if (choice.isEmpty())
        return;
    // set_device checks the file before it detaches anything.
    m_controller->set_device(nullptr, choice);
}

QString RecordingSession::recording_error(const QString& filename) const {
    return playability_error(filename);
}

QString RecordingSession::playability_error(const QString& filename) {
    const RecordingTiming timing = CSVReader::detect_version_and_timing(filename);
    if (!timing.error.isEmpty())
        return timing.error;
    CSVReader reader(filename, timing.version);
    if (!reader.error_string().isEmpty())
        return reader.error_string();
    // Playing starts by detaching the analyzer: only a file with a record to show is worth it.
    const RecordingRecord first = reader.read();
    return first.ok() ? QString() : first.error;
}

void RecordingSession::attach_recording(const QString& filename) {
    stop_playback();
    const RecordingTiming timing = CSVReader::detect_version_and_timing(filename);
    if (!timing.error.isEmpty()) {
        playback_failed(timing.error);
        return;
    }
    auto reader = std::make_unique<CSVReader>(filename, timing.version);
    if (!reader->error_string().isEmpty()) {
        playback_failed(reader->error_string());
        return;
    }
    m_reader = std::move(reader);
    m_reader_failed = false;
    // At 1400 ms the recorded period is still used; from 1401 ms on, playback runs at 800 ms.
    m_playback_timing =
        timing.period_ms <= MAX_RECORDED_PERIOD_MS ? timing.period_ms : FALLBACK_PERIOD_MS;

    // The bare device only carries the recorded model's property set and identification.
    const bool gps = timing.gps || m_reader->options().contains(QStringLiteral("GPS"));
    const QString device_id = QString::fromUtf8(m_reader->device_id()).trimmed();
    m_controller->attach(
        std::make_shared<NRX>(gps ? Q7300XProperties() : Q7100XProperties(), device_id), filename);
    m_step_timer.start(FIRST_STEP_DELAY_MS);
}

void RecordingSession::playback_failed(const QString& message) {
    m_step_timer.stop();
    qCWarning(lcRecording).noquote() << "playback stopped:" << message;
    m_controller->dialogs().warning(QStringLiteral("Playback"), message);
}

void RecordingSession::read_csv() {
    SpecAController& c = *m_controller;
    if (!c.playing_from_file || !m_reader || m_reader_failed)
        return;
    const RecordingRecord record = m_reader->read();
    if (!record.ok()) {
        // Set before the dialog opens: a step asked for meanwhile then returns at the top and does
        // not touch the failed reader, which must not be read again.
        m_reader_failed = true;
        playback_failed(record.error);
        return;
    }
    c.play_record(record.values, record.properties);
    // Checked again because handling the record may have stopped playback or ended continuous
    // capture. In another capture status the chain stops here, and a later call of read_csv()
    // reads the next record.
    if (c.capture_status() == QLatin1String("continuous") && c.playing_from_file && m_reader &&
        !m_reader_failed)
        m_step_timer.start(m_playback_timing);
}

// Works with nothing attached as well; the failure flag belongs to the reader and is cleared with
// it.
void RecordingSession::stop_playback() {
    m_step_timer.stop();
    if (m_reader) {
        m_reader->stop_capture();
        m_reader->close();
        m_reader.reset();
    }
    m_reader_failed = false;
}

// ---------------------------------------------------------------------------------------------
// Settings files

bool RecordingSession::save_settings(const QString& path) {
    QString error;
    if (SettingsFile::save(*m_controller, path, &error))
        return true;
    m_controller->dialogs().warning(
        QStringLiteral("Save Settings"),
        QStringLiteral("The settings could not be saved to %1: %2").arg(path, error));
    return false;
}

bool RecordingSession::load_settings(const QString& path) {
    QString error;
    if (SettingsFile::load(*m_controller, path, &error))
        return true;
    m_controller->dialogs().warning(
        QStringLiteral("Load Settings"),
        QStringLiteral("The settings file %1 was not loaded, nothing was changed: %2")
            .arg(path, error));
    return false;
}

#include "io/recording_session.h"

#include "core/controller.h"
#include "core/speca_defaults.h"
#include "device/capture_device.h"
#include "device/sweep_device.h"
#include "io/settings_file.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRecording, "recording")

namespace {

const QString COMPANION_SUFFIX = QStringLiteral(".config");

} // namespace

RecordingSession::RecordingSession(SpecAController* controller) : m_controller(controller) {
    m_step_timer.setSingleShot(true);
    QObject::connect(&m_step_timer, &QTimer::timeout, controller, [this] { read_csv(); });
}

RecordingSession::~RecordingSession() {
    m_step_timer.stop();
    if (m_writer)
        m_writer->close();
}

RecordingSession* RecordingSession::install(SpecAController* controller) {
    auto session = std::make_unique<RecordingSession>(controller);
    RecordingSession* raw = session.get();
    controller->set_files(std::move(session));
    return raw;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool RecordingSession::start_csv_export(const QString& filename, const QString& comment) {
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
    m_writer = std::move(writer);
    m_export = true;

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
    // Attaching a recording detaches the live analyzer; a file that cannot be played must not
    // cost the operator the connection.
    const QString error = recording_error(choice);
    if (!error.isEmpty()) {
        qCWarning(lcRecording).noquote() << "recording not played:" << choice << error;
        m_controller->dialogs().warning(QStringLiteral("Playback"), error);
        return;
    }
    m_controller->set_device(nullptr, choice);
}

QString RecordingSession::recording_error(const QString& filename) {
    const RecordingTiming timing = CSVReader::detect_version_and_timing(filename);
    if (!timing.error.isEmpty())
        return timing.error;
    const CSVReader reader(filename, timing.version);
    return reader.error_string();
}

void RecordingSession::attach_recording(const QString& filename) {
    stop_playback();
    SpecAController& c = *m_controller;

    const RecordingTiming timing = CSVReader::detect_version_and_timing(filename);
    std::unique_ptr<CSVReader> reader;
    if (timing.error.isEmpty()) {
        reader = std::make_unique<CSVReader>(filename, timing.version);
        if (!reader->error_string().isEmpty()) {
            playback_failed(reader->error_string());
            return;
        }
    } else {
        playback_failed(timing.error);
        return;
    }

    c.playing_from_file = true;
    c.playback_filename = filename;
    m_reader = std::move(reader);
    m_reader_failed = false;
    m_playback_timing =
        timing.period_ms <= MAX_RECORDED_PERIOD_MS ? timing.period_ms : FALLBACK_PERIOD_MS;

    // The bare device only carries the recorded model's property set; the live devices of the
    // previous source must go first, as they point at the device being replaced.
    c._sweep_device.reset();
    c._capture_device.reset();
    const bool gps = timing.gps || m_reader->options().contains(QStringLiteral("GPS"));
    const QString device_id = QString::fromUtf8(m_reader->device_id()).trimmed();
    c._dut = std::make_shared<NRX>(gps ? Q7300XProperties() : Q7100XProperties(), device_id);

    c.load_recording_app_state(filename);
    c.apply_settings({{"playback", true}});

    const DevicePropertiesPtr props = c._dut->properties();
    props->playback_mode = true;
    props->SPECA_DEFAULTS = SpecA_Defaults(props.get());
    props->SPECA_MODES = speca_modes();
    emit c.device_change(c._dut.get());

    c._max_freq = props->max_tunable(c.state()->rfe_mode());
    c._min_freq = props->MIN_FREQ;
    c.apply_app_options({{"data_source", "playback"}, {"file_name", filename}});
    c.set_continuous_capture_mode();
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
        m_reader_failed = true;
        playback_failed(record.error);
        return;
    }
    const OptionMap& props = record.properties;
    c.time_stamp = props.value(QStringLiteral("timestamp")).toString();

    const QVariant geo = props.value(QStringLiteral("geolocation"));
    if (geo.isValid() && geo.value<OptionMap>().size() == CSVReader::GEOLOCATION_KEYS().size())
        c.apply_settings({{"geolocation", geo}});

    QVector<double> values = record.values;
    const double offset =
        c.plot_options().value(QStringLiteral("reference_offset_value")).toDouble();
    if (offset != 0.0)
        for (double& v : values)
            v += offset;

    const double start = props.value(QStringLiteral("fstart")).toDouble();
    const double stop = props.value(QStringLiteral("fstop")).toDouble();
    const double span = stop - start;
    const int n = values.size();
    c.apply_settings({{"center", start + span / 2},
                      {"span", span},
                      {"fstart", start},
                      {"fstop", stop},
                      {"rbw", span / n}});

    QVector<double> freq(n);
    const double step = n > 1 ? span / (n - 1) : 0.0;
    for (int i = 0; i < n; ++i)
        freq[i] = start + step * i;
    if (n > 1)
        freq[n - 1] = stop;
    emit c.capture_receive(c.state(), freq, nullptr, values, nullptr, QVariant());

    if (c.capture_status() == QLatin1String("continuous") && c.playing_from_file && m_reader &&
        !m_reader_failed)
        m_step_timer.start(m_playback_timing);
}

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

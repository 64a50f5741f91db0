#pragma once
// RecordingSession: the controller's recordings and settings files. It writes every broadcast
// spectrum to an open recording, attaches a recording as the data source (a bare device with the
// recorded model's property set) and paces its playback, and saves and loads settings files.
// Install one per controller with RecordingSession::install(controller). GUI thread only.

#include "core/controller_files.h"
#include "io/data_export.h"

#include <QTimer>

#include <memory>

class SpecAController;

class RecordingSession : public ControllerFiles {
public:
    // Playback paces records by their recorded period up to this limit, and by FALLBACK_PERIOD_MS
    // beyond it (ms).
    static constexpr int MAX_RECORDED_PERIOD_MS = 1400;
    static constexpr int FALLBACK_PERIOD_MS = 800;
    static constexpr int FIRST_STEP_DELAY_MS = 100;

    explicit RecordingSession(SpecAController* controller);
    ~RecordingSession() override;
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Creates a session and hands it to the controller.
    static RecordingSession* install(SpecAController* controller);

    bool start_csv_export(const QString& filename, const QString& comment) override;
    void stop_csv_export() override;
    bool exporting() const override { return m_export && m_writer; }
    bool recording_has_gps() const override { return m_writer && m_writer->has_gps(); }
    QString recording_file_name() const override {
        return m_writer ? m_writer->file_name() : QString();
    }
    QString recording_comment() const override { return m_writer ? m_comment : QString(); }
    void write_geo(const OptionMap& geolocation) override;
    void write_data(const QString& mode, double fstart, double fstop,
                    const QVector<double>& data) override;

    void play_data() override;
    QString recording_error(const QString& filename) const override;
    void attach_recording(const QString& filename) override;
    void read_csv() override;
    void stop_playback() override;

    bool save_settings(const QString& path) override;
    bool load_settings(const QString& path) override;

    // Time between playback steps (ms) of the attached recording.
    int playback_timing() const { return m_playback_timing; }
    const CSVReader* reader() const { return m_reader.get(); }

    // Empty when filename is a recording that can be played (readable header, at least one
    // complete record); otherwise why it cannot.
    static QString playability_error(const QString& filename);

private:
    void playback_failed(const QString& message);
    // Ends a recording whose file can no longer be written and tells the operator.
    void check_write();

    SpecAController* m_controller;
    std::unique_ptr<CSVWriter> m_writer;
    bool m_export = false;
    QString m_comment;
    std::unique_ptr<CSVReader> m_reader;
    bool m_reader_failed = false;
    int m_playback_timing = FIRST_STEP_DELAY_MS;
    // One timer, so a step asked for while another is pending never starts a second chain.
    QTimer m_step_timer;
};

#pragma once
// SaveControls: the "SAVE DATA" panel of the tool column. The operator picks a recordings folder,
// may add a file-name suffix and a comment, may limit the recording to a number of seconds, and
// starts and stops a recording of the broadcast spectra. The panel only names the file and drives
// the state's recording, save_time_limited and save_until through the controller; the controller
// writes the file and ends a time-limited recording itself. What the buttons show follows the
// state's `recording` field, whoever changed it; a recording that starts while the state's
// `save_recorded` holds seconds (a continuation) counts them against the limit. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class NRX;
class QCheckBoxWidget;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class SpecAController;

// The recording formats offered.
extern const QStringList SAVE_TYPES;

class SaveControls : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int MAX_SECONDS = 86400;     // one day
    static constexpr int DEFAULT_SECONDS = 10;    // start value of the limit
    static constexpr int COUNTDOWN_MS = 1000;     // read-out refresh while recording
    static constexpr int COMMENT_MAX_HEIGHT = 80; // pixels

    explicit SaveControls(SpecAController* controller, QWidget* parent = nullptr);

    // "csv-<yyyy-MM-dd-HHmmss>[_suffix].csv" for the local time `when`.
    static QString file_name(const QDateTime& when, const QString& suffix);
    // Why `suffix` cannot be part of a file name (it could leave the folder or break the name),
    // or an empty text when it can.
    static QString suffix_error(const QString& suffix);
    // `folder`/`name`, or when that file exists already the first free "<stem> (n)<.ext>" from
    // n = 2 on, so a second recording started within the same second keeps the first.
    static QString unused_path(const QString& folder, const QString& name);

    QString recordings_folder() const { return m_folder; }
    QString default_recordings_folder() const { return m_default_folder; }

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    // Preferred width, no taller than needed.
    void resize_widget();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choose_folder();
    void save_clicked();
    void save_as_clicked();
    void time_limit_clicked();
    // Opens the recording at path and marks the state as recording; false (the operator told
    // why) when the file cannot be created.
    bool start_recording(const QString& path);
    // The suffix box's text when it can be part of a file name; otherwise the operator is told
    // and nothing is returned.
    std::optional<QString> checked_suffix();
    void recording_started();
    void recording_ended();
    void refresh_time();
    bool time_limited() const;

    SpecAController* m_controller;
    QString m_default_folder;
    QString m_folder;
    std::optional<bool> m_save_as;
    QDateTime m_start_time;
    QElapsedTimer m_elapsed;
    // Time the recording's earlier files hold (a continuation after a reconnection), ms.
    qint64 m_already_ms = 0;
    QTimer m_countdown;
    bool m_recording = false;
    SpecAStatePtr m_state;
    OptionMap m_app_options;

    QComboBox* m_format = nullptr;
    QPlainTextEdit* m_comment = nullptr;
    QLineEdit* m_folder_line = nullptr;
    QPushButton* m_folder_button = nullptr;
    QLineEdit* m_suffix = nullptr;
    QCheckBoxWidget* m_limit = nullptr;
    QSpinBox* m_seconds = nullptr;
    QLabel* m_time = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_save_as_button = nullptr;
};

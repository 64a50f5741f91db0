#pragma once

#include "tuning.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QApplication;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;

namespace demod {

class AudioOutput;
class Receiver;
class SpectrumView;
class WaveformView;
class WavWriter;

// Carries the window's one notification, so a caller can hold it apart from the window.
class DemodSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Emitted once, when the demodulator window closes.
    void closing();
};

// The demodulator window. It shows itself on construction, connects to the analyzer at
// `address` on its own and gives the analyzer up when it closes. GUI thread only.
class UI : public QWidget {
    Q_OBJECT
public:
    UI(QApplication* app, const QString& address, double center_hz, double attenuation_db,
       const QString& rf_gain, double fshift_hz, const QString& pll_reference,
       const QString& recordings_folder, const QString& settings_folder);
    ~UI() override;

    DemodSignals* getsignals() const { return signals_; }

    // Tunes to a frequency (Hz, to 1 Hz) as the entry does: within the captured band the channel
    // moves, beyond it the analyzer is retuned; the mode follows the band unless the operator
    // chose one there. False (the status says why) when it cannot go there.
    bool tune_to(double hz);
    // Chooses the mode as the operator does (it is kept for the band).
    void choose_mode(Mode mode);
    double step() const;
    // Writes the audio (also) to a WAV file from now on; false with a reason when the file
    // cannot be created. The button offers the same with a file dialog.
    bool write_audio_to(const QString& path, QString* error = nullptr);
    void stop_writing_audio();
    // Keeps the received I/Q as a SigMF recording at base; false with a reason.
    bool record_iq_to(const QString& base, QString* error = nullptr);
    void stop_recording_iq();
    // Plays a SigMF recording in place of the analyzer; stop_playing() goes back to it.
    bool play_recording(const QString& path, QString* error = nullptr);
    void stop_playing();
    // Whether sound reaches a sound card.
    bool audio_available() const;
    Receiver* receiver() const { return receiver_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QLayout* build_buttons();
    void connect_controls();
    void mode_chosen();
    void apply_mode(Mode mode);
    void fill_bandwidths();
    void fill_front_end();
    void entry_committed();
    bool step_by(int steps);
    void audio_received(const std::vector<float>& samples);
    void show_status(const QString& text, bool error);
    void show_tuning(double carrier_hz);
    void show_failure(const QString& text);
    void front_end_chosen();
    void refresh();
    void wav_clicked();
    void iq_clicked();
    void play_clicked();
    void start_analyzer();

    DemodSignals* signals_;
    bool closed_ = false;
    Receiver* receiver_ = nullptr;
    AudioOutput* audio_ = nullptr;
    std::unique_ptr<WavWriter> wav_;
    QString address_, pll_reference_;
    QString recordings_folder_;
    BandModes band_modes_;
    std::vector<float> recent_; // the last audio, for the waveform

    QLineEdit* frequency_ = nullptr;
    QComboBox* step_ = nullptr;
    QComboBox* mode_ = nullptr;
    QComboBox* bandwidth_ = nullptr;
    QComboBox* attenuation_ = nullptr;
    QComboBox* gain_ = nullptr;
    QSlider* squelch_ = nullptr;
    QLabel* squelch_value_ = nullptr;
    QLabel* level_ = nullptr;
    QSlider* volume_ = nullptr;
    SpectrumView* spectrum_ = nullptr;
    WaveformView* waveform_ = nullptr;
    QLabel* audio_status_ = nullptr;
    QPushButton* wav_button_ = nullptr;
    QPushButton* iq_button_ = nullptr;
    QPushButton* play_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
};

} // namespace demod

/*
 * Builds the demodulator window and joins a Receiver to its controls, views and audio outputs. The
 * controls change settings straight on the receiver's DemodChain, while a click in the spectrum
 * goes through Receiver::tune(). Audio comes back by signal to audio_received(), which feeds the
 * sound output, an open WAV file and recent_, the short history that refresh() draws on a timer.
 * show_tuning() brings the frequency text and the channel marked in the spectrum into step after a
 * change of mode, bandwidth or carrier.
 */
#include "dmd_gui.h"

#include "audio_output.h"
#include "receiver.h"
#include "spectrum_view.h"
#include "wav_writer.h"
#include "waveform_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace demod {

namespace {
constexpr int REFRESH_MS = 50;
constexpr int WAVEFORM_SAMPLES = 960; // 20 ms at the audio rate
constexpr int SQUELCH_MIN_DBM = -140; // the slider's left end: squelch off
constexpr int SQUELCH_MAX_DBM = 0;
constexpr int DEFAULT_VOLUME = 70;

// Four significant digits are enough for the offered steps: 6250 gives "6.25 kHz", 180000 "180
// kHz" and 500 "500 Hz".
QString bandwidth_text(double hz) {
    return hz >= 1000 ? QStringLiteral("%1 kHz").arg(hz / 1000.0, 0, 'g', 4)
                      : QStringLiteral("%1 Hz").arg(hz, 0, 'f', 0);
}
} // namespace

// The receiver and the audio output come before build(), which uses both, and the signals are
// connected before start() so that nothing it reports is missed. The window deletes itself on
// close, so it has to be created with new.
UI::UI(QApplication* /*app*/, const QString& address, double center_hz, double attenuation_db,
       const QString& rf_gain, double fshift_hz, const QString& pll_reference,
       const QString& recordings_folder, const QString& /*settings_folder*/)
    : signals_(new DemodSignals(this)), recordings_folder_(recordings_folder) {
    setObjectName(QStringLiteral("demod_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Demodulator - %1").arg(address));
    receiver_ = new Receiver(this);
    audio_ = new AudioOutput(static_cast<int>(DemodChain::AUDIO_RATE), this);
    build();
    connect(receiver_, &Receiver::status, this, &UI::show_status);
    connect(receiver_, &Receiver::tuned, this, &UI::show_tuning);
    connect(receiver_, &Receiver::audio, this, &UI::audio_received);
    connect(receiver_, &Receiver::spectrum, spectrum_, &SpectrumView::set_spectrum);
    // The chain already starts in NFM, so this call matters for its other effect: it fills the
    // bandwidth list, which build() leaves empty.
    mode_chosen();
    // The fine tune shifts where the analyzer's captures are centred; the channel follows it.
    const double carrier = center_hz + (std::isfinite(fshift_hz) ? fshift_hz : 0.0);
    show_tuning(carrier);
    receiver_->start(address, carrier, attenuation_db, rf_gain, pll_reference);
    show();
}

UI::~UI() = default;

void UI::build() {
    auto* layout = new QVBoxLayout(this);

    auto* controls = new QGridLayout();
    frequency_ = new QLabel(this);
    frequency_->setObjectName(QStringLiteral("demod_frequency"));
    QFont big = frequency_->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    frequency_->setFont(big);
    frequency_->setMinimumWidth(QFontMetrics(big).horizontalAdvance("0000.000000 MHz") + 8);
    controls->addWidget(frequency_, 0, 0, 2, 1);

    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("demod_mode"));
    mode_->addItems(mode_names());
    mode_->setCurrentText(QStringLiteral("NFM"));
    controls->addWidget(new QLabel(tr("Mode:"), this), 0, 1);
    controls->addWidget(mode_, 0, 2);

    bandwidth_ = new QComboBox(this);
    bandwidth_->setObjectName(QStringLiteral("demod_bandwidth"));
    controls->addWidget(new QLabel(tr("Bandwidth:"), this), 1, 1);
    controls->addWidget(bandwidth_, 1, 2);

    squelch_ = new QSlider(Qt::Horizontal, this);
    squelch_->setObjectName(QStringLiteral("demod_squelch"));
    squelch_->setRange(SQUELCH_MIN_DBM, SQUELCH_MAX_DBM);
    squelch_->setValue(SQUELCH_MIN_DBM);
    squelch_value_ = new QLabel(this);
    squelch_value_->setObjectName(QStringLiteral("demod_squelch_value"));
    squelch_value_->setMinimumWidth(QFontMetrics(font()).horizontalAdvance("-140 dBm") + 6);
    controls->addWidget(new QLabel(tr("Squelch:"), this), 0, 3);
    controls->addWidget(squelch_, 0, 4);
    controls->addWidget(squelch_value_, 0, 5);

    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setObjectName(QStringLiteral("demod_volume"));
    volume_->setRange(0, 100);
    volume_->setValue(DEFAULT_VOLUME);
    controls->addWidget(new QLabel(tr("Volume:"), this), 1, 3);
    controls->addWidget(volume_, 1, 4);

    level_ = new QLabel(this);
    level_->setObjectName(QStringLiteral("demod_level"));
    level_->setMinimumWidth(QFontMetrics(font()).horizontalAdvance("Level: -000.0 dBm") + 6);
    controls->addWidget(level_, 1, 5);
    controls->setColumnStretch(4, 1);
    layout->addLayout(controls);

    spectrum_ = new SpectrumView(this);
    spectrum_->setObjectName(QStringLiteral("demod_spectrum"));
    layout->addWidget(spectrum_, 3);
    waveform_ = new WaveformView(this);
    waveform_->setObjectName(QStringLiteral("demod_waveform"));
    layout->addWidget(waveform_, 1);

    auto* audio_row = new QHBoxLayout();
    audio_status_ = new QLabel(this);
    audio_status_->setObjectName(QStringLiteral("demod_audio_status"));
    if (audio_->available())
        audio_status_->setText(tr("Playing through %1.").arg(audio_->device_name()));
    else
        audio_status_->setText(
            tr("This machine has no audio output%1. The audio can be written to a WAV file.")
                .arg(audio_->error().isEmpty() ? QString() : " (" + audio_->error() + ")"));
    wav_button_ = new QPushButton(tr("Write Audio to WAV File..."), this);
    wav_button_->setObjectName(QStringLiteral("demod_wav_button"));
    audio_row->addWidget(audio_status_, 1);
    audio_row->addWidget(wav_button_);
    layout->addLayout(audio_row);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("demod_status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    connect(mode_, &QComboBox::currentTextChanged, this, &UI::mode_chosen);
    connect(bandwidth_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        receiver_->chain().set_bandwidth(bandwidth_->itemData(index).toDouble());
        // A wider channel may no longer fit where it was; it stays, and the view shows the band.
        show_tuning(receiver_->carrier());
    });
    connect(squelch_, &QSlider::valueChanged, this, [this](int v) {
        // The slider's left end maps to the chain's off value: passing -140 itself would set a
        // real threshold and mute a channel weaker than that.
        receiver_->chain().set_squelch(v <= SQUELCH_MIN_DBM ? DemodChain::SQUELCH_OFF_DBM : v);
        squelch_value_->setText(v <= SQUELCH_MIN_DBM ? tr("Off") : tr("%1 dBm").arg(v));
    });
    connect(volume_, &QSlider::valueChanged, this,
            [this](int v) { receiver_->chain().set_volume(v / 100.0); });
    connect(spectrum_, &SpectrumView::frequency_clicked, this, [this](double hz) {
        if (!receiver_->tune(hz))
            show_status(tr("%1 MHz is outside the captured band.").arg(hz / 1e6, 0, 'f', 6), true);
    });
    connect(wav_button_, &QPushButton::clicked, this, &UI::wav_clicked);
    // The sliders got their values before their signals were connected, so the squelch text and
    // the chain's volume are set by hand; the chain would otherwise stay at its own 0.5.
    squelch_value_->setText(tr("Off"));
    receiver_->chain().set_volume(DEFAULT_VOLUME / 100.0);

    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(REFRESH_MS);
    connect(refresh_timer_, &QTimer::timeout, this, &UI::refresh);
    refresh_timer_->start();
    resize(1000, 640);
}

// The mode goes first: set_mode() also resets the bandwidth, and both the list and the channel
// edges are then read back from the chain.
void UI::mode_chosen() {
    receiver_->chain().set_mode(mode_from_name(mode_->currentText()));
    fill_bandwidths();
    show_tuning(receiver_->carrier());
}

void UI::fill_bandwidths() {
    // Without the blocker the first item added would become current and reach set_bandwidth(): for
    // AM the chain would drop from its default 8 kHz to 5 kHz before the lookup below.
    const QSignalBlocker blocker(bandwidth_);
    bandwidth_->clear();
    const DemodChain& chain = receiver_->chain();
    for (double hz : mode_bandwidths(chain.mode()))
        bandwidth_->addItem(bandwidth_text(hz), hz);
    // The lookup needs an exact match, which holds after a mode change because each default is
    // also in its mode's list.
    bandwidth_->setCurrentIndex(bandwidth_->findData(chain.bandwidth()));
}

void UI::show_tuning(double carrier_hz) {
    frequency_->setText(QStringLiteral("%1 MHz").arg(carrier_hz / 1e6, 0, 'f', 6));
    const auto [low, high] = receiver_->chain().passband();
    spectrum_->set_channel(carrier_hz, carrier_hz + low, carrier_hz + high);
}

void UI::show_status(const QString& text, bool error) {
    status_->setText(text);
    status_->setStyleSheet(error ? QStringLiteral("color: #d04040;") : QString());
}

// The sound output may drop samples when its buffer is full, but the file is handed the whole
// piece, so a recording does not depend on playback.
void UI::audio_received(const std::vector<float>& samples) {
    if (audio_->available())
        audio_->write(samples.data(), static_cast<int>(samples.size()));
    if (wav_ && wav_->is_open()) {
        wav_->write(samples.data(), static_cast<int>(samples.size()));
        // A writer that is no longer open after write() has failed. Its message is taken first,
        // because stop_writing_audio() destroys the writer that holds it.
        if (!wav_->is_open()) {
            show_status(tr("Writing the WAV file failed: %1").arg(wav_->error()), true);
            stop_writing_audio();
        }
    }
    // The newest WAVEFORM_SAMPLES are kept: 960 held plus 480 new makes 1440, and the oldest 480
    // go.
    recent_.insert(recent_.end(), samples.begin(), samples.end());
    if (recent_.size() > WAVEFORM_SAMPLES)
        recent_.erase(recent_.begin(), recent_.end() - WAVEFORM_SAMPLES);
}

void UI::refresh() {
    if (!receiver_->receiving())
        return;
    waveform_->set_samples(recent_);
    const DemodChain& chain = receiver_->chain();
    level_->setText(tr("Level: %1 dBm").arg(chain.channel_level(), 0, 'f', 1));
    const qint64 gaps = receiver_->gaps();
    if (gaps > 0)
        status_->setText(tr("Receiving; the stream broke %n time(s).", nullptr, int(gaps)));
}

bool UI::audio_available() const {
    return audio_->available();
}

// The new writer is opened in a local variable, so a failure leaves wav_ and the button as they
// were. The reason goes to the status line as well as to `error`, which may be null.
bool UI::write_audio_to(const QString& path, QString* error) {
    auto writer = std::make_unique<WavWriter>();
    if (!writer->open(path, static_cast<int>(DemodChain::AUDIO_RATE))) {
        if (error)
            *error = writer->error();
        show_status(tr("Cannot write %1: %2").arg(path, writer->error()), true);
        return false;
    }
    wav_ = std::move(writer);
    wav_button_->setText(tr("Stop Writing WAV File"));
    audio_status_->setText(tr("Writing the audio to %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

// Serves both the button and a failed write. wav_ must end up null, as wav_clicked() takes an
// existing writer to mean that a recording is running.
void UI::stop_writing_audio() {
    if (wav_)
        wav_->close();
    wav_.reset();
    wav_button_->setText(tr("Write Audio to WAV File..."));
    audio_status_->setText(audio_->available()
                               ? tr("Playing through %1.").arg(audio_->device_name())
                               : tr("This machine has no audio output. The audio can be written "
                                    "to a WAV file."));
}

void UI::wav_clicked() {
    if (wav_) {
        stop_writing_audio();
        return;
    }
    const QString name = QStringLiteral("demod_%1.wav")
                             .arg(QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss"));
    // The dialog starts in this folder, so it is made first; a cancelled dialog gives an empty
    // path and nothing is written.
    QDir().mkpath(recordings_folder_);
    const QString path = QFileDialog::getSaveFileName(this, tr("Write Audio to WAV File"),
                                                      QDir(recordings_folder_).filePath(name),
                                                      tr("WAV files (*.wav)"));
    if (!path.isEmpty())
        write_audio_to(path);
}

// The receiver stops before the outputs it feeds. closed_ makes a second close event skip the
// shutdown, so closing() is emitted once, and this happens before the base class handles the event
// and the window is deleted.
void UI::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        closed_ = true;
        refresh_timer_->stop();
        receiver_->stop();
        audio_->stop();
        if (wav_)
            wav_->close();
        emit signals_->closing();
    }
    QWidget::closeEvent(event);
}

} // namespace demod

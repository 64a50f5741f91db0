/*
 * Builds the demodulator window and ties its controls to one Receiver, whose DemodChain does the
 * signal work. Operator input becomes calls on the receiver or its chain; results come back as
 * signals that update the status line, plot, audio output, WAV file and waveform. Typed entries,
 * clicks, the wheel and the arrow keys meet in tune_to, which also switches the mode when the band
 * changes. What is drawn comes from the receiver's carrier and the chain's passband. Boxes are
 * refilled with their signals blocked, so that a refill is not taken for the operator's choice.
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
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace demod {

namespace {
// Twenty refreshes a second. The waveform and level are polled at this pace, so redrawing does not
// depend on how often audio pieces arrive.
constexpr int REFRESH_MS = 50;
constexpr int WAVEFORM_SAMPLES = 960; // 20 ms at the audio rate
constexpr int SQUELCH_MIN_DBM = -140; // the slider's left end: squelch off
constexpr int SQUELCH_MAX_DBM = 0;
constexpr int DEFAULT_VOLUME = 70;
constexpr int PAGE_STEPS = 10; // Page Up / Page Down move this many steps
// The band a stream around a carrier would show (the analyzer's rate at the stream decimation).
constexpr double STREAM_RATE = 200e6 / Receiver::STREAM_DECIMATION;

// The 'g' format drops trailing zeros, so 12500 reads "12.5 kHz" and 200000 reads "200 kHz". The
// kHz form keeps four significant digits; the text is for display, and the exact value travels as
// item data in the boxes.
QString hz_text(double hz) {
    if (hz >= 1e6)
        return QStringLiteral("%1 MHz").arg(hz / 1e6, 0, 'g', 6);
    if (hz >= 1000)
        return QStringLiteral("%1 kHz").arg(hz / 1000.0, 0, 'g', 4);
    return QStringLiteral("%1 Hz").arg(hz, 0, 'f', 0);
}

// Has no colons or spaces, so it fits a file name on any platform, and names sort by time. The
// resolution is one second: two calls within the same second give the same stamp.
QString stamp() {
    return QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
}
} // namespace

// The order matters: build() uses receiver_ and audio_, connect_controls() needs the widgets that
// build() makes, and the receiver starts after the connections exist so that its first signals
// reach the window.
UI::UI(QApplication* /*app*/, const QString& address, double center_hz, double attenuation_db,
       const QString& rf_gain, double fshift_hz, const QString& pll_reference,
       const QString& recordings_folder, const QString& settings_folder)
    : signals_(new DemodSignals(this)), address_(address), pll_reference_(pll_reference),
      recordings_folder_(recordings_folder),
      band_modes_(settings_folder.isEmpty()
                      ? QString()
                      : QDir(settings_folder).filePath(QStringLiteral("demodulator.ini"))) {
    setObjectName(QStringLiteral("demod_window"));
    // The window deletes itself once closed, so it must be created with new, and a pointer to it
    // must not be used after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Demodulator - %1").arg(address));
    receiver_ = new Receiver(this);
    audio_ = new AudioOutput(static_cast<int>(DemodChain::AUDIO_RATE), this);
    build();
    connect_controls();
    // The fine tune shifts where the analyzer's captures are centred; the channel follows it.
    const double carrier = std::round(center_hz + (std::isfinite(fshift_hz) ? fshift_hz : 0.0));
    // Until the operator picks one, the band decides the mode.
    apply_mode(band_modes_.mode_for(carrier));
    {
        // The first item added to an empty box moves its index from -1 to 0. Unblocked, that would
        // run front_end_chosen and send settings to a receiver that has not been started.
        const QSignalBlocker a(attenuation_), g(gain_);
        // The caller's values stand as single entries until fill_front_end puts in the analyzer's
        // lists. The numeric item data matters as well as the text, since start_analyzer reads it
        // back.
        attenuation_->addItem(tr("%1 dB").arg(attenuation_db), attenuation_db);
        gain_->addItem(rf_gain.trimmed().toLower(), rf_gain.trimmed().toLower());
    }
    show_tuning(carrier);
    // Gives the plot an axis before any data comes. It is centred on the carrier plus
    // LO_OFFSET_HZ, so the carrier sits off the middle by that offset.
    spectrum_->clear_spectrum(carrier + Receiver::LO_OFFSET_HZ - STREAM_RATE / 2,
                              carrier + Receiver::LO_OFFSET_HZ + STREAM_RATE / 2, QString());
    receiver_->start(address, carrier, attenuation_db, rf_gain, pll_reference);
    show();
}

UI::~UI() = default;

// Runs before connect_controls, so initial values set here trigger no handlers. What the chain
// must know of them has to be passed on by hand, as the volume is at the end.
void UI::build() {
    auto* layout = new QVBoxLayout(this);

    auto* controls = new QGridLayout();
    frequency_ = new QLineEdit(this);
    frequency_->setObjectName(QStringLiteral("demod_frequency"));
    frequency_->setToolTip(tr("Carrier frequency: type it (145.5 = MHz, or with k, M, G, Hz) "
                              "and press Enter; Up/Down and the wheel step it."));
    QFont big = frequency_->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    frequency_->setFont(big);
    // Room for the longest expected text in the enlarged font, so the digits are not cut off and
    // the column keeps its width while tuning.
    frequency_->setMinimumWidth(QFontMetrics(big).horizontalAdvance("00000.000000 MHz") + 16);
    // Lets eventFilter see the field's wheel and key events before the field handles them.
    frequency_->installEventFilter(this);
    controls->addWidget(frequency_, 0, 0);

    step_ = new QComboBox(this);
    step_->setObjectName(QStringLiteral("demod_step"));
    // The step in Hz is kept as item data; step() reads it and apply_mode searches for it, so the
    // label can be translated freely.
    for (double hz : tuning_steps())
        step_->addItem(tr("Step %1").arg(hz_text(hz)), hz);
    controls->addWidget(step_, 1, 0);

    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("demod_mode"));
    // The items follow the order of the Mode enum, which apply_mode and choose_mode rely on when
    // they use the enum's value as an index.
    mode_->addItems(mode_names());
    controls->addWidget(new QLabel(tr("Mode:"), this), 0, 1);
    controls->addWidget(mode_, 0, 2);

    bandwidth_ = new QComboBox(this);
    bandwidth_->setObjectName(QStringLiteral("demod_bandwidth"));
    controls->addWidget(new QLabel(tr("Bandwidth:"), this), 1, 1);
    controls->addWidget(bandwidth_, 1, 2);

    attenuation_ = new QComboBox(this);
    attenuation_->setObjectName(QStringLiteral("demod_attenuation"));
    attenuation_->setToolTip(tr("The analyzer's input attenuation: less gives a cleaner weak "
                                "signal, more keeps a strong one from overloading it."));
    controls->addWidget(new QLabel(tr("Attenuation:"), this), 0, 3);
    controls->addWidget(attenuation_, 0, 4);
    gain_ = new QComboBox(this);
    gain_->setObjectName(QStringLiteral("demod_gain"));
    gain_->setToolTip(tr("The analyzer's RF gain block."));
    controls->addWidget(new QLabel(tr("Gain:"), this), 1, 3);
    controls->addWidget(gain_, 1, 4);

    squelch_ = new QSlider(Qt::Horizontal, this);
    squelch_->setObjectName(QStringLiteral("demod_squelch"));
    squelch_->setRange(SQUELCH_MIN_DBM, SQUELCH_MAX_DBM);
    squelch_->setValue(SQUELCH_MIN_DBM);
    squelch_value_ = new QLabel(tr("Off"), this);
    squelch_value_->setObjectName(QStringLiteral("demod_squelch_value"));
    // Reserves the width of the longest value, so the slider does not change length as the text
    // switches between "Off" and a level.
    squelch_value_->setMinimumWidth(QFontMetrics(font()).horizontalAdvance("-140 dBm") + 6);
    controls->addWidget(new QLabel(tr("Squelch:"), this), 0, 5);
    controls->addWidget(squelch_, 0, 6);
    controls->addWidget(squelch_value_, 0, 7);

    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setObjectName(QStringLiteral("demod_volume"));
    volume_->setRange(0, 100);
    volume_->setValue(DEFAULT_VOLUME);
    controls->addWidget(new QLabel(tr("Volume:"), this), 1, 5);
    controls->addWidget(volume_, 1, 6);

    level_ = new QLabel(this);
    level_->setObjectName(QStringLiteral("demod_level"));
    level_->setMinimumWidth(QFontMetrics(font()).horizontalAdvance("Level: -000.0 dBm") + 6);
    controls->addWidget(level_, 1, 7);
    controls->setColumnStretch(6, 1);
    layout->addLayout(controls);

    spectrum_ = new SpectrumView(this);
    spectrum_->setObjectName(QStringLiteral("demod_spectrum"));
    spectrum_->setToolTip(tr("Click to tune (to the step); the wheel steps the frequency"));
    layout->addWidget(spectrum_, 3);
    waveform_ = new WaveformView(this);
    waveform_->setObjectName(QStringLiteral("demod_waveform"));
    layout->addWidget(waveform_, 1);
    layout->addLayout(build_buttons());

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("demod_status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    // The slider's signal is not connected yet, so without this line the chain would keep its own
    // 0.5 while the slider shows 70, which stands for 0.7.
    receiver_->chain().set_volume(DEFAULT_VOLUME / 100.0);

    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(REFRESH_MS);
    connect(refresh_timer_, &QTimer::timeout, this, &UI::refresh);
    refresh_timer_->start();
    resize(1100, 660);
}

QLayout* UI::build_buttons() {
    auto* row = new QHBoxLayout();
    audio_status_ = new QLabel(this);
    audio_status_->setObjectName(QStringLiteral("demod_audio_status"));
    audio_status_->setWordWrap(true);
    if (audio_->available())
        audio_status_->setText(tr("Playing through %1.").arg(audio_->device_name()));
    else
        audio_status_->setText(
            tr("This machine has no audio output%1. The audio can be written to a WAV file.")
                .arg(audio_->error().isEmpty() ? QString() : " (" + audio_->error() + ")"));
    wav_button_ = new QPushButton(tr("Write Audio to WAV File..."), this);
    wav_button_->setObjectName(QStringLiteral("demod_wav_button"));
    iq_button_ = new QPushButton(tr("Record I/Q (SigMF)..."), this);
    iq_button_->setObjectName(QStringLiteral("demod_iq_button"));
    play_button_ = new QPushButton(tr("Play I/Q Recording..."), this);
    play_button_->setObjectName(QStringLiteral("demod_play_button"));
    close_button_ = new QPushButton(tr("Close"), this);
    close_button_->setObjectName(QStringLiteral("demod_close_button"));
    row->addWidget(audio_status_, 1);
    row->addWidget(wav_button_);
    row->addWidget(iq_button_);
    row->addWidget(play_button_);
    row->addSpacing(12);
    row->addWidget(close_button_);
    return row;
}

void UI::connect_controls() {
    connect(receiver_, &Receiver::status, this, &UI::show_status);
    connect(receiver_, &Receiver::tuned, this, &UI::show_tuning);
    connect(receiver_, &Receiver::audio, this, &UI::audio_received);
    connect(receiver_, &Receiver::spectrum, spectrum_, &SpectrumView::set_spectrum);
    // A refused setting leaves the analyzer's own choices offered, so another can be picked.
    connect(receiver_, &Receiver::failed, this, [this](const QString& text, Receiver::Failure) {
        show_failure(text);
        fill_front_end();
    });
    connect(receiver_, &Receiver::receiving_started, this, &UI::fill_front_end);
    // Keeps the axis where it was and puts the message over it, so the operator still sees which
    // band the recording covered.
    connect(receiver_, &Receiver::finished, this, [this] {
        spectrum_->clear_spectrum(spectrum_->fstart(), spectrum_->fstop(),
                                  tr("The recording has ended."));
    });

    // Return commits the entry; merely leaving the field does not tune.
    connect(frequency_, &QLineEdit::returnPressed, this, &UI::entry_committed);
    connect(mode_, &QComboBox::currentTextChanged, this, &UI::mode_chosen);
    connect(bandwidth_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An emptied box reports index -1, which has no data and would read as a bandwidth of 0
        // Hz.
        if (index < 0)
            return;
        receiver_->chain().set_bandwidth(bandwidth_->itemData(index).toDouble());
        // A wider channel may no longer fit where it was; it stays, and the view shows the band.
        show_tuning(receiver_->carrier());
    });
    connect(attenuation_, &QComboBox::currentIndexChanged, this, &UI::front_end_chosen);
    connect(gain_, &QComboBox::currentIndexChanged, this, &UI::front_end_chosen);
    connect(squelch_, &QSlider::valueChanged, this, [this](int v) {
        // The left end stands for "off" and is not a threshold of -140 dBm: it is sent as -160,
        // which the chain treats as open whatever the level. One notch further, -139 is a real
        // threshold.
        receiver_->chain().set_squelch(v <= SQUELCH_MIN_DBM ? DemodChain::SQUELCH_OFF_DBM : v);
        squelch_value_->setText(v <= SQUELCH_MIN_DBM ? tr("Off") : tr("%1 dBm").arg(v));
    });
    connect(volume_, &QSlider::valueChanged, this,
            [this](int v) { receiver_->chain().set_volume(v / 100.0); });
    // A click lands on the step's grid, so a sideband or CW signal is tuned exactly.
    connect(spectrum_, &SpectrumView::frequency_clicked, this,
            [this](double hz) { tune_to(snap_to_step(hz, step())); });
    connect(spectrum_, &SpectrumView::wheel_steps, this, &UI::step_by);
    connect(wav_button_, &QPushButton::clicked, this, &UI::wav_clicked);
    connect(iq_button_, &QPushButton::clicked, this, &UI::iq_clicked);
    connect(play_button_, &QPushButton::clicked, this, &UI::play_clicked);
    connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
}

double UI::step() const {
    return step_->currentData().toDouble();
}

// Sets the mode without recording it as the operator's choice. The chain comes first because
// fill_bandwidths reads the mode and bandwidth back from it, and show_tuning comes last because
// the passband has changed by then.
void UI::apply_mode(Mode mode) {
    {
        // Unblocked, the change would run mode_chosen, which would store a band's default as if
        // the operator had picked it and then call apply_mode again.
        const QSignalBlocker blocker(mode_);
        mode_->setCurrentIndex(static_cast<int>(mode));
    }
    receiver_->chain().set_mode(mode);
    fill_bandwidths();
    const QSignalBlocker blocker(step_);
    // default_step must give one of the tuning_steps() values. For another value findData returns
    // -1, the box goes blank and step() returns 0.
    step_->setCurrentIndex(step_->findData(default_step(mode)));
    show_tuning(receiver_->carrier());
}

// Goes through the box with its signal live, so it counts as the operator's choice and is
// remembered for the band. If the mode is selected already, no signal comes and nothing is stored.
void UI::choose_mode(Mode mode) {
    mode_->setCurrentIndex(static_cast<int>(mode));
}

void UI::mode_chosen() {
    const Mode mode = mode_from_name(mode_->currentText());
    // The operator's choice holds for this band from now on, in this run and the next.
    band_modes_.remember(receiver_->carrier(), mode);
    apply_mode(mode);
}

void UI::fill_bandwidths() {
    // Without the blocker, adding the first item would send the narrowest bandwidth to the chain
    // and overwrite the value that the last line looks up.
    const QSignalBlocker blocker(bandwidth_);
    bandwidth_->clear();
    const DemodChain& chain = receiver_->chain();
    for (double hz : mode_bandwidths(chain.mode()))
        bandwidth_->addItem(hz_text(hz), hz);
    bandwidth_->setCurrentIndex(bandwidth_->findData(chain.bandwidth()));
}

// The analyzer's own choices, once it is known which it offers.
void UI::fill_front_end() {
    const QStringList atts = receiver_->attenuations(), gains = receiver_->rf_gains();
    const bool live = !receiver_->playing();
    attenuation_->setEnabled(live);
    gain_->setEnabled(live);
    // While a recording plays, the disabled boxes keep their entries, because start_analyzer reads
    // them to return to the analyzer. An empty list means the choices are not known yet, so the
    // present entries stay too.
    if (!live || atts.isEmpty())
        return;
    const QSignalBlocker a(attenuation_), g(gain_);
    attenuation_->clear();
    for (const QString& db : atts)
        attenuation_->addItem(tr("%1 dB").arg(db), db.toDouble());
    // Selects what the receiver reports, not what was last clicked, so a refused choice is undone
    // on screen.
    attenuation_->setCurrentIndex(attenuation_->findData(receiver_->attenuation()));
    gain_->clear();
    for (const QString& g : gains)
        gain_->addItem(g, g);
    gain_->setCurrentIndex(gain_->findData(receiver_->rf_gain()));
}

// Both settings are sent as a pair whichever box changed, so neither box may be empty here.
void UI::front_end_chosen() {
    if (attenuation_->currentIndex() < 0 || gain_->currentIndex() < 0)
        return;
    if (!receiver_->set_front_end(attenuation_->currentData().toDouble(),
                                  gain_->currentData().toString()))
        fill_front_end(); // back to what the analyzer runs with
}

// Returns false, with the reason shown or already reported by the receiver, when the carrier could
// not be moved. On success nothing is drawn here: show_tuning is connected to the receiver's tuned
// signal.
bool UI::tune_to(double hz) {
    // Stops NaN, infinities and negative values before they reach band_of or the receiver. Zero
    // passes this check.
    if (!std::isfinite(hz) || hz < 0) {
        show_status(tr("Not a frequency."), true);
        return false;
    }
    hz = std::round(hz);
    const Mode before = receiver_->chain().mode();
    // Compared before tuning, while the receiver still holds the old carrier. Within one band the
    // mode stays, so stepping along does not undo a mode chosen by hand.
    const bool other_band = band_of(hz) != band_of(receiver_->carrier());
    if (other_band)
        apply_mode(band_modes_.mode_for(hz));
    if (!receiver_->tune(hz)) {
        // The new band's mode was applied before the attempt, so a refusal has to put the former
        // one back to match the unchanged carrier.
        if (other_band)
            apply_mode(before);
        show_tuning(receiver_->carrier());
        // A connected receiver has said why already.
        if (receiver_->playing())
            show_status(tr("%1 is outside the recording's band.").arg(frequency_text(hz)), true);
        else if (!receiver_->connected())
            show_status(tr("Cannot tune to %1: no link to the analyzer.").arg(frequency_text(hz)),
                        true);
        return false;
    }
    return true;
}

// By the field's rule a bare number is in MHz, so "145.5" tunes to 145500000 Hz. Text that cannot
// be read is left in the field to be corrected.
void UI::entry_committed() {
    double hz = 0.0;
    if (!parse_entry_frequency(frequency_->text(), &hz)) {
        show_status(tr("\"%1\" is not a frequency (for example 145.5, 145.5M, 9k).")
                        .arg(frequency_->text()),
                    true);
        return;
    }
    tune_to(hz);
}

// Steps from the receiver's carrier, not from the text in the field, so a half-typed entry does
// not affect the result. Negative counts go down.
bool UI::step_by(int steps) {
    return tune_to(step_from(receiver_->carrier(), step(), steps));
}

bool UI::eventFilter(QObject* watched, QEvent* event) {
    if (watched == frequency_ && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Qt reports 120 units for one wheel notch: 240 gives two steps up, -120 one step down.
        const int notches = wheel->angleDelta().y() / QWheelEvent::DefaultDeltasPerStep;
        if (notches != 0)
            step_by(notches);
        return true;
    }
    if (watched == frequency_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Just these keys are taken from the field; others go on to it, so digits, letters and
        // Return work as usual.
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down ||
            key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Reached from eventFilter when the frequency field has the focus, and directly for keys the
// focused widget leaves unhandled. Page keys move ten steps: with a 12.5 kHz step, 125 kHz.
void UI::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        step_by(1);
        return;
    case Qt::Key_Down:
        step_by(-1);
        return;
    case Qt::Key_PageUp:
        step_by(PAGE_STEPS);
        return;
    case Qt::Key_PageDown:
        step_by(-PAGE_STEPS);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void UI::show_tuning(double carrier_hz) {
    // Skips setText when the field has the focus and already shows this frequency, since setting
    // the text again would move the cursor and drop the selection.
    if (!frequency_->hasFocus() || frequency_->text() != frequency_text(carrier_hz))
        frequency_->setText(frequency_text(carrier_hz));
    // The limits are relative to the carrier. With limits of -6250 and 6250 Hz around 145500000
    // Hz, the marked channel runs from 145493750 to 145506250 Hz.
    const auto [low, high] = receiver_->chain().passband();
    spectrum_->set_channel(carrier_hz, carrier_hz + low, carrier_hz + high);
}

// The plot keeps an axis around the carrier and says what went wrong; the entry stays open for
// another frequency.
void UI::show_failure(const QString& text) {
    const double centre = receiver_->carrier() + Receiver::LO_OFFSET_HZ;
    spectrum_->clear_spectrum(centre - STREAM_RATE / 2, centre + STREAM_RATE / 2, text);
    show_tuning(receiver_->carrier());
}

void UI::show_status(const QString& text, bool error) {
    status_->setText(text);
    // The empty style sheet returns the label to its normal colour, so the red of an earlier error
    // does not carry over to ordinary messages.
    status_->setStyleSheet(error ? QStringLiteral("color: #d04040;") : QString());
}

// Passes a piece of audio to the sound output, the WAV file and the waveform's buffer. The three
// are independent: without a sound device the file and the display still work.
void UI::audio_received(const std::vector<float>& samples) {
    if (audio_->available())
        audio_->write(samples.data(), static_cast<int>(samples.size()));
    if (wav_ && wav_->is_open()) {
        wav_->write(samples.data(), static_cast<int>(samples.size()));
        // The writer was open just before, so finding it closed now means the write failed. The
        // error is shown first because stop_writing_audio discards the writer that holds its text.
        if (!wav_->is_open()) {
            show_status(tr("Writing the WAV file failed: %1").arg(wav_->error()), true);
            stop_writing_audio();
        }
    }
    recent_.insert(recent_.end(), samples.begin(), samples.end());
    // Keeps the newest 960 samples: with 1200 held, the first 240 go. Trimming after the insert
    // also handles a single piece longer than the limit.
    if (recent_.size() > WAVEFORM_SAMPLES)
        recent_.erase(recent_.begin(), recent_.end() - WAVEFORM_SAMPLES);
}

void UI::refresh() {
    // The caption serves as the window's record of whether it believes a recording runs, so it
    // must match the text set in build_buttons and stop_recording_iq. The check comes before the
    // receiving() test so that the button is corrected even when no stream is running.
    if (iq_button_->text() != tr("Record I/Q (SigMF)...") && !receiver_->recording_iq())
        stop_recording_iq(); // the recording stopped itself (a full disk); the button says so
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

// The new writer is opened before it replaces wav_, so a path that cannot be opened leaves a file
// already being written untouched. The error pointer may be null; the status line shows the reason
// in either case.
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

// Can be called with no file open. Resetting wav_ is part of the job, since wav_clicked takes a
// non-null wav_ to mean that the next click stops the writing.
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
    // Creates the folder first so the dialog can open in it.
    QDir().mkpath(recordings_folder_);
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Write Audio to WAV File"),
        QDir(recordings_folder_).filePath(QStringLiteral("demod_%1.wav").arg(stamp())),
        tr("WAV files (*.wav)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        write_audio_to(path);
}

// The caption changes once the receiver has accepted the recording, so a failure leaves the button
// ready for another try. From iq_clicked the base still ends in .sigmf-meta, hence sigmf_base
// before the data file's name is shown.
bool UI::record_iq_to(const QString& base, QString* error) {
    QString why;
    if (!receiver_->record_iq(base, &why)) {
        if (error)
            *error = why;
        show_status(tr("Cannot record the I/Q to %1: %2").arg(base, why), true);
        return false;
    }
    iq_button_->setText(tr("Stop I/Q Recording"));
    show_status(
        tr("Recording the I/Q to %1.sigmf-data").arg(QDir::toNativeSeparators(sigmf_base(base))),
        false);
    return true;
}

// Serves the operator's click and also refresh, which calls it to reset the button after a
// recording has ended by itself.
void UI::stop_recording_iq() {
    receiver_->stop_recording_iq();
    iq_button_->setText(tr("Record I/Q (SigMF)..."));
}

void UI::iq_clicked() {
    if (receiver_->recording_iq()) {
        stop_recording_iq();
        return;
    }
    QDir().mkpath(recordings_folder_);
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Record I/Q as SigMF"),
        QDir(recordings_folder_).filePath(QStringLiteral("demod_%1.sigmf-meta").arg(stamp())),
        tr("SigMF recordings (*.sigmf-meta)"));
    if (!path.isEmpty())
        record_iq_to(path);
}

bool UI::play_recording(const QString& path, QString* error) {
    QString why;
    SigmfInfo info;
    // The description is read first, so an unreadable one leaves the receiver as it was: play() is
    // not reached. Either failure puts its reason in the same string.
    if (!read_sigmf(path, info, &why) || !receiver_->play(path, true, &why)) {
        if (error)
            *error = why;
        show_status(tr("Cannot play %1: %2").arg(path, why), true);
        return false;
    }
    bool known = false;
    const Mode mode = mode_from_name(info.mode, &known);
    // The recording's own mode wins if its name is recognised; otherwise the band at the
    // receiver's carrier decides. Using apply_mode keeps this from being stored as the operator's
    // choice for the band.
    apply_mode(known ? mode : band_modes_.mode_for(receiver_->carrier()));
    play_button_->setText(tr("Back to the Analyzer"));
    // Recording is offered for the analyzer's stream, not for playback; start_analyzer enables the
    // button again.
    iq_button_->setEnabled(false);
    return true;
}

void UI::stop_playing() {
    if (!receiver_->playing())
        return;
    start_analyzer();
}

// Goes from playback back to the live stream at the receiver's present carrier, which is read
// before stop(). Attenuation and gain come from the boxes, whose entries fill_front_end leaves in
// place during playback.
void UI::start_analyzer() {
    const double carrier = receiver_->carrier();
    receiver_->stop();
    play_button_->setText(tr("Play I/Q Recording..."));
    iq_button_->setEnabled(true);
    receiver_->start(address_, carrier, attenuation_->currentData().toDouble(),
                     gain_->currentData().toString(), pll_reference_);
}

void UI::play_clicked() {
    if (receiver_->playing()) {
        stop_playing();
        return;
    }
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Play I/Q Recording"), recordings_folder_, tr("SigMF recordings (*.sigmf-meta)"));
    if (!path.isEmpty())
        play_recording(path);
}

void UI::closeEvent(QCloseEvent* event) {
    // A window can receive more than one close event; the flag makes the shutdown run, and the
    // signal go out, once.
    if (!closed_) {
        closed_ = true;
        refresh_timer_->stop();
        // The source stops before the sound output and the file it feeds, so both end with nothing
        // more on its way to them. The closing signal follows when all three are done, while the
        // window still exists.
        receiver_->stop();
        audio_->stop();
        if (wav_)
            wav_->close();
        emit signals_->closing();
    }
    QWidget::closeEvent(event);
}

} // namespace demod

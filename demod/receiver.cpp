/*
 * Turns I/Q samples, from the analyzer's stream or from a SigMF recording, into audio, spectra
 * and, on request, a new recording. Both sources, and the silence put in for lost samples, meet in
 * samples(), which runs the demodulation chain first, then the recording, then the spectrum.
 * Starting runs through callbacks: start() stores the settings, a successful connection leads to
 * start_stream(), and stream_started() sets the chain up once the centre frequency and rate are
 * known. m_stream_freq is the centre of the captured band, m_carrier the wanted channel, and the
 * chain works on their difference. start() and play() both call stop() before they install a new
 * source.
 */
#include "receiver.h"

#include "device/fft_plan.h"
#include "device/nrx.h"
#include "device/properties.h"
#include "device/stream_device.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QTimer>

#include <cmath>

Q_LOGGING_CATEGORY(lcReceiver, "demod.receiver", QtInfoMsg)

namespace demod {

namespace {
const char* const STREAM_MODE = "SH"; // the stream runs on the superheterodyne path
constexpr int PLAY_TICK_MS = 20;
constexpr int FAST_PLAY_PIECE = 65536; // samples per event-loop turn when not paced

QString mhz(double hz) {
    return QStringLiteral("%1 MHz").arg(hz / 1e6, 0, 'f', 6);
}
} // namespace

Receiver::Receiver(QObject* parent) : QObject(parent) {
    m_window.resize(SPECTRUM_SIZE);
    // The squared sum of the Hann window scales the spectrum. The 2048 weights add up to 1024, so
    // a complex tone of amplitude 1 centred on a bin gives 1024² / 1024² = 1, which is 0 dB before
    // the reference level is added.
    double sum = 0.0;
    for (int i = 0; i < SPECTRUM_SIZE; ++i) {
        m_window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / SPECTRUM_SIZE));
        sum += m_window[i];
    }
    m_window_power = sum * sum;
}

Receiver::~Receiver() {
    stop();
}

// Playback has no stream device, so it reads 0 here.
qint64 Receiver::gaps() const {
    return m_stream ? m_stream->gaps() : 0;
}

// Changes no state itself: a caller that ends reception clears m_receiving first, so that a slot
// asking receiving() sees the outcome.
void Receiver::fail(const QString& text, Failure why) {
    emit status(text, true);
    emit failed(text, why);
}

QString Receiver::hardware() const {
    if (!m_device || !m_connected)
        return QString();
    return QStringLiteral("NRX %1 %2 firmware %3")
        .arg(m_device->model(), m_device->serial(), m_device->firmware());
}

QStringList Receiver::attenuations() const {
    return m_device && m_device->properties() ? m_device->properties()->ATTENUATOR_STEPS_DB
                                              : QStringList();
}

QStringList Receiver::rf_gains() const {
    return m_device && m_device->properties() ? m_device->properties()->PSFM_GAINS : QStringList();
}

void Receiver::start(const QString& address, double carrier_hz, double attenuation_db,
                     const QString& rf_gain, const QString& pll_reference) {
    // Has to come first: the assignments below replace the device, and the old stream device that
    // points to it must be gone by then.
    stop();
    m_address = address;
    m_carrier = carrier_hz;
    m_attenuation = attenuation_db;
    // start_stream() looks this up in the analyzer's list as exact text, so " High " becomes
    // "high" here. An empty text means that no gain setting is sent.
    m_rf_gain = rf_gain.trimmed().toLower();
    m_device = std::make_unique<NRX>();
    m_stream = std::make_unique<StreamDevice>(m_device.get());
    NRX* dev = m_device.get();
    QObject::connect(dev, &NRX::connection_lost, this, [this](const QString& error) {
        m_receiving = false;
        m_connected = false;
        fail(tr("Lost the analyzer: %1").arg(error), Failure::Lost);
    });
    QObject::connect(m_stream.get(), &StreamDevice::started, this, &Receiver::stream_started);
    QObject::connect(m_stream.get(), &StreamDevice::reflevel_changed, this, [this](double ref) {
        m_reflevel = input_reflevel(ref);
        m_chain.set_reference_level(m_reflevel);
    });
    QObject::connect(m_stream.get(), &StreamDevice::samples, this,
                     [this](const std::vector<cfloat>& iq, qint64, qint64) { samples(iq); });
    // Lost samples are replaced by silence of the same length, so that what follows keeps its
    // place in time (a late second of audio stays a second late rather than being squeezed in).
    QObject::connect(m_stream.get(), &StreamDevice::gap, this, [this](qint64 missing) {
        // A gap longer than one second of samples is not filled, which bounds the buffer: at 500
        // kS/s it holds at most 500000 samples, or 4 MB.
        if (missing <= 0 || missing > static_cast<qint64>(m_rate))
            return;
        samples(std::vector<cfloat>(static_cast<std::size_t>(missing)));
    });
    QObject::connect(m_stream.get(), &StreamDevice::ended, this, [this](const QString& error) {
        // m_connected stays set, unlike after a lost connection, so tune() can start the stream
        // again at another frequency. The kind of failure is read from the error's wording: a text
        // without "out of range" counts as Lost.
        m_receiving = false;
        const bool refused = error.contains(QLatin1String("out of range"));
        fail(refused
                 ? tr("The analyzer cannot tune there (%1); enter another frequency.").arg(error)
                 : tr("The analyzer stopped the stream: %1").arg(error),
             refused ? Failure::Refused : Failure::Lost);
    });
    emit status(tr("Connecting to %1 ...").arg(address), false);
    dev->connect(
        address,
        [this, pll_reference] {
            // The front end's gain varies with frequency; its flattening vectors refer the
            // levels to the input, as the main window's spectra are.
            m_device->flattening_enabled(true);
            m_device->configure_flattening([this, pll_reference] {
                // Set only when flattening has been configured. Until then set_front_end() just
                // stores its values for start_stream() to use, and tune() returns false.
                m_connected = true;
                if (!pll_reference.isEmpty())
                    m_device->pll_reference(pll_reference);
                if (start_stream())
                    emit status(tr("Connected to %1; starting the stream ...").arg(m_address),
                                false);
            });
        },
        [this](const QString& error) {
            fail(tr("Cannot connect to %1: %2").arg(m_address, error), Failure::Unreachable);
        });
}

// Sends the front end's settings and (re)starts the stream around the carrier; false (and
// failed()) when the analyzer does not offer them.
bool Receiver::start_stream() {
    NRX* d = m_device.get();
    const DeviceProperties& p = *d->properties();
    // The analyzer's steps are whole numbers kept as text. 30.0 is looked up as "30"; 12.5 would
    // round to 13 and is refused because rounding changed it, even if "13" is on the list.
    const QString att = QString::number(std::llround(m_attenuation));
    if (!p.ATTENUATOR_STEPS_DB.contains(att) || std::llround(m_attenuation) != m_attenuation) {
        fail(tr("The analyzer offers an attenuation of %1 dB only, not %2 dB.")
                 .arg(p.ATTENUATOR_STEPS_DB.join(", "))
                 .arg(m_attenuation),
             Failure::Refused);
        return false;
    }
    if (!m_rf_gain.isEmpty() && !p.PSFM_GAINS.contains(m_rf_gain)) {
        fail(tr("The analyzer offers the gain settings %1 only, not \"%2\".")
                 .arg(p.PSFM_GAINS.join(", "), m_rf_gain),
             Failure::Refused);
        return false;
    }
    QString why;
    if (!tunable(m_carrier, &why)) {
        m_receiving = false;
        fail(why, Failure::Refused);
        return false;
    }
    // The running stream is stopped and the front end changed only after the checks above have
    // passed. m_receiving then stays false until stream_started(), so tune() cannot meanwhile move
    // the channel relative to the old m_stream_freq.
    m_receiving = false;
    m_stream->stop();
    d->attenuator(QVariant(qlonglong(std::llround(m_attenuation))));
    if (!m_rf_gain.isEmpty())
        d->psfm_gain(m_rf_gain);
    // For a carrier of 100 MHz this asks for a centre of 100.125 MHz; the channel then lies at an
    // offset of -125 kHz in the captured band.
    m_stream->start(m_carrier + LO_OFFSET_HZ, STREAM_DECIMATION, PACKET_SAMPLES);
    return true;
}

bool Receiver::tunable(double carrier_hz, QString* why) const {
    const DeviceProperties& p = *m_device->properties();
    const double low = p.min_tunable(STREAM_MODE), high = p.max_tunable(STREAM_MODE);
    // The upper limit applies to the stream's centre, so the highest carrier lies 125 kHz below
    // it. A range with high not above low is taken as unknown and lets everything pass. The reason
    // is written through why without a check, so it must not be null.
    if (high > low && (carrier_hz < low || carrier_hz + LO_OFFSET_HZ > high)) {
        *why = tr("%1 is outside what the analyzer tunes (%2 to %3); enter another frequency.")
                   .arg(mhz(carrier_hz), mhz(low), mhz(high - LO_OFFSET_HZ));
        return false;
    }
    return true;
}

void Receiver::stream_started(double rf_freq, double rate) {
    // A recording describes one stretch of one stream: a restarted stream (another tuning or
    // front end, and the samples between lost) ends it complete, rather than joining two.
    if (m_iq_writer) {
        const QString base = m_iq_writer->base();
        stop_recording_iq();
        emit status(tr("The I/Q recording %1 ended when the analyzer was retuned.").arg(base),
                    false);
    }
    // The values come from what the stream reports, not from what was requested, so that the
    // chain's offset matches the samples that follow. The recording above had to be closed before
    // they change, since its metadata describes the old tuning.
    m_stream_freq = rf_freq;
    m_rate = rate;
    m_reflevel = input_reflevel(m_stream->reflevel());
    m_chain.set_input_rate(rate);
    m_chain.set_reference_level(m_reflevel);
    m_chain.set_offset(m_carrier - m_stream_freq);
    // Samples from the previous tuning would otherwise share the first spectrum with new ones.
    m_fft_in.clear();
    m_receiving = true;
    emit tuned(m_carrier);
    emit status(tr("Receiving %1 kS/s around %2").arg(rate / 1e3, 0, 'f', 0).arg(mhz(rf_freq)),
                false);
    emit receiving_started();
}

double Receiver::input_reflevel(double words_dbm) const {
    // The ripple changes by far less than a tenth of a dB across the captured band: one
    // correction, at the carrier, serves it all.
    return words_dbm - (m_device ? m_device->flattening_correction(m_carrier) : 0.0);
}

bool Receiver::set_front_end(double attenuation_db, const QString& rf_gain) {
    const double old_att = m_attenuation;
    const QString old_gain = m_rf_gain;
    m_attenuation = attenuation_db;
    m_rf_gain = rf_gain.trimmed().toLower();
    // Nothing is checked against the analyzer at this point; start_stream() does that after
    // connecting and reports a refusal through failed().
    if (!m_connected || !m_device)
        return true; // used when the link comes
    if (!start_stream()) {
        // The old values come back so that a later retune, which sends these members again, does
        // not fail on the refused ones.
        m_attenuation = old_att;
        m_rf_gain = old_gain;
        return false;
    }
    return true;
}

bool Receiver::play(const QString& path, bool realtime, QString* error) {
    auto reader = std::make_unique<SigmfReader>();
    if (!reader->open(path, error))
        return false;
    // Only after the recording has opened, so a bad path leaves the present source running. It
    // must also precede the move below, because stop() drops m_reader.
    stop();
    m_reader = std::move(reader);
    const SigmfInfo& info = m_reader->info();
    m_rate = info.sample_rate;
    m_stream_freq = info.frequency;
    m_reflevel = info.reflevel;
    // A recording without a carrier of its own is demodulated at its centre, with an offset of 0.
    m_carrier = std::isfinite(info.carrier) ? info.carrier : info.frequency;
    m_chain.set_input_rate(m_rate);
    m_chain.set_reference_level(m_reflevel);
    m_chain.set_offset(m_carrier - m_stream_freq);
    m_fft_in.clear();
    m_receiving = true;
    m_play_realtime = realtime;
    if (!m_play_timer) {
        m_play_timer = new QTimer(this);
        QObject::connect(m_play_timer, &QTimer::timeout, this, &Receiver::play_step);
    }
    // An interval of 0 makes Qt fire the timer on every pass of the event loop, so other events
    // still get their turn between pieces.
    m_play_timer->setInterval(realtime ? PLAY_TICK_MS : 0);
    m_play_clock.start();
    m_play_timer->start();
    emit tuned(m_carrier);
    emit status(tr("Playing %1 (%2 kS/s around %3)")
                    .arg(info.data_path)
                    .arg(m_rate / 1e3, 0, 'f', 0)
                    .arg(mhz(m_stream_freq)),
                false);
    emit receiving_started();
    return true;
}

void Receiver::play_step() {
    if (!m_reader)
        return;
    qint64 due = FAST_PLAY_PIECE;
    // Pacing follows the clock, not the tick count, so late ticks are made up for. At 500 kS/s, 40
    // ms after the start 20000 samples should have been played; if 10000 have been read, 10000 are
    // due. With nothing due the loop is skipped.
    if (m_play_realtime)
        due =
            static_cast<qint64>(m_play_clock.nsecsElapsed() * 1e-9 * m_rate) - m_reader->position();
    while (due > 0) {
        const int n =
            m_reader->read(static_cast<int>(std::min<qint64>(due, FAST_PLAY_PIECE)), m_play_buffer);
        // m_reader is kept, so playing() remains true after the end and tune() moves the channel
        // only within the recorded band until another source is started or stop() is called.
        if (n == 0) {
            m_play_timer->stop();
            m_receiving = false;
            emit status(tr("The recording has ended."), false);
            emit finished();
            return;
        }
        samples(m_play_buffer);
        due -= n;
    }
}

// May be called with nothing running, as each part is checked first. The carrier, rate and
// front-end settings survive.
void Receiver::stop() {
    stop_recording_iq();
    m_receiving = false;
    m_connected = false;
    if (m_play_timer)
        m_play_timer->stop();
    m_reader.reset();
    if (m_stream)
        m_stream->stop();
    if (m_device) {
        m_device->disconnect();
        QObject::disconnect(m_device.get(), nullptr, this, nullptr);
    }
    // The stream device holds a guarded pointer to the device; it goes first.
    m_stream.reset();
    m_device.reset();
}

bool Receiver::tune(double carrier_hz) {
    if (!std::isfinite(carrier_hz) || carrier_hz < 0)
        return false;
    // The whole passband has to stay within the limit, not just the carrier. At 500 kS/s the limit
    // is 200 kHz either side of the centre; a passband of -5 to +5 kHz thus allows offsets from
    // -195 to +195 kHz. From the usual -125 kHz that is 70 kHz down or 320 kHz up.
    if (m_receiving && m_rate > 0) {
        const double offset = carrier_hz - m_stream_freq;
        const auto [low, high] = m_chain.passband();
        const double limit = TUNABLE_FRACTION * m_rate;
        if (offset + low >= -limit && offset + high <= limit) {
            m_carrier = carrier_hz;
            m_chain.set_offset(offset);
            emit tuned(m_carrier);
            return true;
        }
    }
    // Beyond the band: only the analyzer can go there.
    if (playing() || !m_connected || !m_device)
        return false;
    QString why;
    if (!tunable(carrier_hz, &why)) {
        // A running stream keeps running where it is; the operator reads why in the status.
        if (m_receiving)
            emit status(why, true);
        else
            fail(why, Failure::Refused);
        return false;
    }
    m_carrier = carrier_hz;
    if (!start_stream())
        return false;
    emit tuned(m_carrier);
    emit status(tr("Retuning the analyzer to %1 ...").arg(mhz(carrier_hz)), false);
    return true;
}

bool Receiver::record_iq(const QString& base, QString* error) {
    if (!m_receiving || !(m_rate > 0)) {
        if (error)
            *error = tr("nothing is being received yet");
        return false;
    }
    SigmfInfo info;
    info.sample_rate = m_rate;
    info.frequency = m_stream_freq;
    info.datetime = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    info.hw = playing() ? m_reader->info().hw : hardware();
    info.carrier = m_carrier;
    // The mode's number serves as the index, so mode_names() must list the names in the order of
    // the enum.
    info.mode = mode_names().at(static_cast<int>(m_chain.mode()));
    info.reflevel = m_reflevel;
    auto writer = std::make_unique<SigmfWriter>();
    if (!writer->open(base, info)) {
        if (error)
            *error = writer->error();
        return false;
    }
    m_iq_writer = std::move(writer);
    return true;
}

void Receiver::stop_recording_iq() {
    if (!m_iq_writer)
        return;
    if (!m_iq_writer->close())
        emit status(tr("Writing the I/Q recording failed: %1").arg(m_iq_writer->error()), true);
    m_iq_writer.reset();
}

qint64 Receiver::iq_samples_recorded() const {
    return m_iq_writer ? m_iq_writer->samples_written() : 0;
}

void Receiver::samples(const std::vector<cfloat>& iq) {
    // The chain appends to the buffer, so the previous piece's audio has to go first.
    m_audio.clear();
    m_chain.process(iq.data(), static_cast<int>(iq.size()), m_audio);
    if (m_iq_writer) {
        // The piece belongs to the annotation its own squelch state starts or ends.
        const auto [low, high] = m_chain.passband();
        // Called before write(), so that an annotation starts at this piece's first sample. The
        // passband is relative to the carrier; adding the carrier gives absolute edges.
        m_iq_writer->squelch(m_chain.squelch_open(), m_carrier + low, m_carrier + high);
        m_iq_writer->write(iq.data(), static_cast<int>(iq.size()));
        // The writer closes its data file itself when a write fails, and that is how the failure
        // is noticed here.
        if (!m_iq_writer->is_open()) {
            emit status(tr("Writing the I/Q recording failed: %1").arg(m_iq_writer->error()), true);
            m_iq_writer.reset();
        }
    }
    if (!m_audio.empty())
        emit audio(m_audio);
    add_to_spectrum(iq);
}

void Receiver::add_to_spectrum(const std::vector<cfloat>& iq) {
    m_since_spectrum += static_cast<qint64>(iq.size());
    const std::size_t keep = SPECTRUM_SIZE;
    // Keeps just the newest 2048 samples, whatever the size of the pieces.
    if (iq.size() >= keep)
        m_fft_in.assign(iq.end() - keep, iq.end());
    else
        m_fft_in.insert(m_fft_in.end(), iq.begin(), iq.end());
    if (m_fft_in.size() > keep)
        m_fft_in.erase(m_fft_in.begin(), m_fft_in.end() - keep);
    // At 500 kS/s a spectrum is due after 50000 samples. Packets of 2048 reach that with the 25th,
    // at 51200 samples, so the real interval is about 102 ms.
    if (m_fft_in.size() < keep || m_since_spectrum < SPECTRUM_INTERVAL_S * m_rate)
        return;
    m_since_spectrum = 0;
    FftwBuffer<fftwf_complex> in_buf, out_buf;
    fftwf_complex* in = in_buf.ensure(SPECTRUM_SIZE);
    fftwf_complex* out = out_buf.ensure(SPECTRUM_SIZE);
    for (int i = 0; i < SPECTRUM_SIZE; ++i) {
        in[i][0] = m_fft_in[i].real() * m_window[i];
        in[i][1] = m_fft_in[i].imag() * m_window[i];
    }
    // FFTW lets a plan run on other arrays only if they match the planned ones in size, alignment
    // and in-place or out-of-place use.
    fftwf_execute_dft(fftcache::complex_plan(SPECTRUM_SIZE), in, out);
    QVector<double> power(SPECTRUM_SIZE);
    for (int k = 0; k < SPECTRUM_SIZE; ++k) {
        // The FFT puts 0 Hz first and the negative frequencies in the upper half. The shift makes
        // the result ascend: k = 0 takes bin 1024, the lower band edge, and k = 1024 takes bin 0,
        // the centre.
        const int src = (k + SPECTRUM_SIZE / 2) % SPECTRUM_SIZE;
        const double p = (double(out[src][0]) * out[src][0] + double(out[src][1]) * out[src][1]) /
                         m_window_power;
        // The tiny addend keeps the logarithm finite for silence, which comes out 200 dB below the
        // reference level.
        power[k] = 10.0 * std::log10(p + 1e-20) + m_reflevel;
    }
    // The last point lies one bin, about 244 Hz at 500 kS/s, below the upper band edge.
    const double bin = m_rate / SPECTRUM_SIZE;
    emit spectrum(power, m_stream_freq - m_rate / 2, m_stream_freq + m_rate / 2 - bin);
}

} // namespace demod

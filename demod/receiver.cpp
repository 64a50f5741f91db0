/*
 * Drives the analyzer from connection to audio. start() creates the device and its stream, but
 * streaming begins only in the connect callback, after the front-end settings. The started signal
 * then delivers the actual frequency and rate, on which tuning, the gap limit and the spectrum
 * depend. Sample blocks pass through samples(), first to the demodulation chain and then to the
 * spectrum. stop() tears device and stream down, and also runs before a new start and on
 * destruction.
 */
#include "receiver.h"

#include "device/fft_plan.h"
#include "device/nrx.h"
#include "device/stream_device.h"

#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcReceiver, "demod.receiver", QtInfoMsg)

namespace demod {

Receiver::Receiver(QObject* parent) : QObject(parent) {
    m_window.resize(SPECTRUM_SIZE);
    double sum = 0.0;
    for (int i = 0; i < SPECTRUM_SIZE; ++i) {
        m_window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / SPECTRUM_SIZE));
        sum += m_window[i];
    }
    // The Hann window sums to about 1024, so a steady tone of amplitude 1 on a bin centre comes
    // out as power 1, that is 0 dB, and reads as the reference level.
    m_window_power = sum * sum;
}

Receiver::~Receiver() {
    stop();
}

qint64 Receiver::gaps() const {
    return m_stream ? m_stream->gaps() : 0;
}

void Receiver::start(const QString& address, double carrier_hz, double attenuation_db,
                     const QString& rf_gain, const QString& pll_reference) {
    stop();
    m_address = address;
    m_carrier = carrier_hz;
    m_device = std::make_unique<NRX>();
    m_stream = std::make_unique<StreamDevice>(m_device.get());
    NRX* dev = m_device.get();
    QObject::connect(dev, &NRX::connection_lost, this, [this](const QString& error) {
        m_receiving = false;
        emit status(tr("Lost the analyzer: %1").arg(error), true);
    });
    QObject::connect(m_stream.get(), &StreamDevice::started, this,
                     [this](double rf_freq, double rate) {
                         m_stream_freq = rf_freq;
                         m_rate = rate;
                         m_reflevel = m_stream->reflevel();
                         m_chain.set_input_rate(rate);
                         m_chain.set_reference_level(m_reflevel);
                         // The stream is asked for above the carrier, so this offset is negative:
                         // about -125 kHz when the analyzer tunes as requested.
                         m_chain.set_offset(m_carrier - m_stream_freq);
                         m_receiving = true;
                         emit tuned(m_carrier);
                         emit status(tr("Receiving %1 kS/s around %2 MHz")
                                         .arg(rate / 1e3, 0, 'f', 0)
                                         .arg(rf_freq / 1e6, 0, 'f', 6),
                                     false);
                     });
    QObject::connect(m_stream.get(), &StreamDevice::reflevel_changed, this, [this](double ref) {
        m_reflevel = ref;
        m_chain.set_reference_level(ref);
    });
    QObject::connect(m_stream.get(), &StreamDevice::samples, this,
                     [this](const std::vector<cfloat>& iq, qint64, qint64) { samples(iq); });
    // Lost samples are replaced by silence of the same length, so that what follows keeps its
    // place in time (a late second of audio stays a second late rather than being squeezed in).
    QObject::connect(m_stream.get(), &StreamDevice::gap, this, [this](qint64 missing) {
        // Gaps beyond one second of samples are not filled, which bounds the block allocated here.
        if (missing <= 0 || missing > static_cast<qint64>(m_rate))
            return;
        samples(std::vector<cfloat>(static_cast<std::size_t>(missing)));
    });
    QObject::connect(m_stream.get(), &StreamDevice::ended, this, [this](const QString& error) {
        m_receiving = false;
        emit status(tr("The analyzer stopped the stream: %1").arg(error), true);
    });
    emit status(tr("Connecting to %1 ...").arg(address), false);
    dev->connect(
        address,
        [this, attenuation_db, rf_gain, pll_reference] {
            NRX* d = m_device.get();
            // Attenuation is rounded to whole dB, so 2.5 becomes 3. An empty gain or reference
            // makes no call to the device.
            d->attenuator(QVariant(qlonglong(std::llround(attenuation_db))));
            if (!rf_gain.isEmpty())
                d->psfm_gain(rf_gain);
            if (!pll_reference.isEmpty())
                d->pll_reference(pll_reference);
            m_stream->start(m_carrier + LO_OFFSET_HZ, STREAM_DECIMATION, PACKET_SAMPLES);
            emit status(tr("Connected to %1; starting the stream ...").arg(m_address), false);
        },
        [this](const QString& error) {
            emit status(tr("Cannot connect to %1: %2").arg(m_address, error), true);
        });
}

void Receiver::stop() {
    m_receiving = false;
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
    // Written this way round, the test also rejects a NaN rate. A NaN carrier would slip past the
    // range check below, since its comparisons are false.
    if (!(m_rate > 0) || !std::isfinite(carrier_hz))
        return false;
    const double offset = carrier_hz - m_stream_freq;
    const auto [low, high] = m_chain.passband();
    const double limit = TUNABLE_FRACTION * m_rate;
    // The whole passband must fit, not just the carrier. At 500 kS/s the limit is 200 kHz, so a
    // channel reaching 75 kHz each side may sit up to and including 125 kHz from the centre.
    if (offset + low < -limit || offset + high > limit)
        return false;
    m_carrier = carrier_hz;
    m_chain.set_offset(offset);
    emit tuned(m_carrier);
    return true;
}

void Receiver::samples(const std::vector<cfloat>& iq) {
    m_audio.clear();
    m_chain.process(iq.data(), static_cast<int>(iq.size()), m_audio);
    // Listeners get a reference to a buffer that the next block clears, so a directly connected
    // slot must copy what it keeps.
    if (!m_audio.empty())
        emit audio(m_audio);
    add_to_spectrum(iq);
}

void Receiver::add_to_spectrum(const std::vector<cfloat>& iq) {
    m_since_spectrum += static_cast<qint64>(iq.size());
    const std::size_t keep = SPECTRUM_SIZE;
    m_fft_in.insert(m_fft_in.end(), iq.begin(), iq.end());
    if (m_fft_in.size() > keep)
        m_fft_in.erase(m_fft_in.begin(), m_fft_in.end() - keep);
    // Needs a full window as well as enough new samples: at 500 kS/s the interval is 50000
    // samples, so blocks of 2048 give a spectrum on every 25th block.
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
    fftwf_execute_dft(fftcache::complex_plan(SPECTRUM_SIZE), in, out);
    QVector<double> power(SPECTRUM_SIZE);
    for (int k = 0; k < SPECTRUM_SIZE; ++k) {
        // The FFT puts 0 Hz first and the negative frequencies in its upper half. Bin 0 of the
        // result takes source 1024, the lowest frequency, and bin 1024 takes source 0, the
        // stream's own frequency.
        const int src = (k + SPECTRUM_SIZE / 2) % SPECTRUM_SIZE;
        const double p = (double(out[src][0]) * out[src][0] + double(out[src][1]) * out[src][1]) /
                         m_window_power;
        // The tiny addend keeps log10 finite for all-zero input, such as a filled gap, which then
        // reads 200 dB below the reference level.
        power[k] = 10.0 * std::log10(p + 1e-20) + m_reflevel;
    }
    const double bin = m_rate / SPECTRUM_SIZE;
    emit spectrum(power, m_stream_freq - m_rate / 2, m_stream_freq + m_rate / 2 - bin);
}

} // namespace demod

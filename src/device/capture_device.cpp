#include "device/capture_device.h"

#include "device/dsp.h"
#include "device/nrx.h"
#include "device/protocol.h"
#include "device/resolution.h"

#include <QLoggingCategory>

#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcCapture, "nrx.capture", QtInfoMsg)

CaptureGeometry capture_geometry(const DeviceProperties& p, const QString& rfe_mode,
                                 int decimation) {
    // Modes that set no usable fractions keep the struct's defaults of 0.1 and 0.9.
    CaptureGeometry g;
    // The value is a divisor below, so zero and negative decimations count as 1.
    decimation = std::max(1, decimation);
    if (rfe_mode == "HDR") {
        g.sample_rate = 2.0 * p.full_bw("HDR");
        g.bandwidth = g.sample_rate / 2.0;
        g.stream_id = VRT_IFDATA_I24;
    } else if (rfe_mode == "DD") {
        g.sample_rate = 2.0 * p.full_bw("DD");
        g.bandwidth = g.sample_rate / 2.0;
        g.stream_id = VRT_IFDATA_I14;
        // Direct digitisation starts at 0 Hz; only the anti-alias roll-off at the top is lost.
        g.usable_start = 0.0;
        g.usable_stop = 0.96;
    } else if (decimation == 1) {
        g.sample_rate = 2.0 * p.full_bw("SH");
        g.bandwidth = g.sample_rate / 2.0;
        g.stream_id = VRT_IFDATA_I14;
    } else {
        // An I/Q block's spectrum is as wide as its sample rate, a real block's only half as wide.
        // With a full bandwidth of 50 MHz, decimation 1 gives 100 MHz real samples and 50 MHz of
        // spectrum, decimation 4 gives 25 MHz I/Q samples and 25 MHz of spectrum.
        g.sample_rate = 2.0 * p.full_bw("SH") / decimation;
        g.bandwidth = g.sample_rate;
        g.iq = true;
        g.stream_id = VRT_IFDATA_I14Q14;
    }
    return g;
}

int samples_for_rbw(double sample_rate, double rbw) {
    constexpr int MIN_BLOCK_SAMPLES = 64;
    return resolution::samples_for_rbw(sample_rate, rbw, MIN_BLOCK_SAMPLES,
                                       nrxproto::MAX_BLOCK_SAMPLES);
}

double lo_offset_for(const CaptureGeometry& g, int samples, double freq, double tuning_step,
                     double max_tunable) {
    if (!g.iq || samples <= 0 || !(g.sample_rate > 0.0))
        return 0.0;
    // Far enough that the flat-top window's main lobe around the leakage (about five of the
    // block's own resolution bins, fs / samples, each side) leaves the centre bin alone, near
    // enough to stay deep inside the usable band.
    constexpr double LO_OFFSET_BINS = 16.0;
    // Rounding goes up to the tuning grid, so the leakage never comes nearer than 16 bins. At 25
    // MHz and 1024 samples, 16 bins are 390625 Hz, which a 100 kHz step raises to 400000 Hz.
    double offset = LO_OFFSET_BINS * g.sample_rate / samples;
    if (tuning_step > 0)
        offset = std::ceil(offset / tuning_step) * tuning_step;
    if (max_tunable > 0 && freq + offset > max_tunable)
        offset = -offset;
    return offset;
}

UsableBins usable_bin_range(const OptionMap& context, int bins) {
    if (bins <= 0)
        return {{0, 0}};
    // std::clamp lets NaN through, and casting NaN to int is undefined: a non-finite fraction
    // counts as absent.
    auto fraction = [&context](const char* key, double fallback) {
        const double v = context.value(key, fallback).toDouble();
        return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : fallback;
    };
    // The stop fraction is never below the start, and the range below keeps at least one bin even
    // when both are 1. With 0.1 and 0.9 of 4096 bins, the first is 409 and the end 3687, a count
    // of 3278.
    const double a = fraction("usable_start", 0.0);
    const double b = std::max(a, fraction("usable_stop", 1.0));
    const int first = std::min(static_cast<int>(std::floor(a * bins)), bins - 1);
    const int last = std::max(first + 1, static_cast<int>(std::ceil(b * bins)));
    return {{first, std::min(last, bins) - first}};
}

CaptureDevice::CaptureDevice(NRX* device, Callback callback, QObject* parent)
    : QObject(parent), m_device(device), m_callback(std::move(callback)) {}

CaptureDevice::~CaptureDevice() = default;

// Values go out in the map's own order. A key not listed here is neither sent nor remembered; a
// listed one is remembered so that an equal value is skipped next time unless force is set.
void CaptureDevice::send_settings(const OptionMap& settings, bool force) {
    if (!m_device)
        return;
    for (const auto& [key, value] : settings) {
        if (!force && m_sent.contains(key) && m_sent.value(key) == value)
            continue;
        bool known = true;
        if (key == "attenuator")
            m_device->attenuator(value);
        else if (key == "psfm_gain")
            m_device->psfm_gain(value.toString());
        else if (key == "hdr_gain")
            m_device->hdr_gain(value.toDouble());
        else if (key == "pll_reference")
            m_device->pll_reference(value.toString());
        else if (key == "iq_output_path")
            m_device->iq_output_path(value.toString());
        else if (key == "trigger")
            m_device->trigger(value.value<OptionMap>());
        else
            known = false;
        if (known)
            m_sent.insert(key, value);
    }
}

void CaptureDevice::configure_device(const OptionMap& settings) {
    send_settings(settings, true);
}

void CaptureDevice::capture_time_domain(const QString& mode, double freq, double rbw,
                                        const OptionMap& device_settings, bool force_change) {
    if (m_running)
        throw CaptureDeviceError("a block capture is still running");
    if (!m_device)
        throw CaptureDeviceError("no device");
    send_settings(device_settings, force_change);
    BlockRequest req;
    req.rfe_mode = mode.isEmpty() ? device_settings.value("rfe_mode", "SH").toString() : mode;
    req.decimation = std::max(1, device_settings.value("decimation", 1).toInt());
    // Decimation applies to SH alone; the geometry ignores it for the other modes, so the request
    // must not carry it either.
    if (req.rfe_mode != "SH")
        req.decimation = 1;
    // A non-finite frequency falls back to the one in the settings. It is put on the tuning grid
    // before the LO offset, itself a multiple of the step, is added, so the sum stays on the grid.
    req.freq = std::isfinite(freq) ? freq : device_settings.value("freq").toDouble();
    const double step = m_device->properties()->TUNING_RESOLUTION;
    if (step > 0)
        req.freq = std::round(req.freq / step) * step;
    const CaptureGeometry g =
        capture_geometry(*m_device->properties(), req.rfe_mode, req.decimation);
    req.samples = samples_for_rbw(g.sample_rate, rbw);
    // A block whose centre is at the analyzer's own LO would carry the LO leakage there, and the
    // DC removal that suppresses it would erase a signal at the centre too. Tuned a few bins
    // away, the leakage lands off-centre and the spectrum is moved back when it is computed.
    const double lo_offset = lo_offset_for(g, req.samples, req.freq, step,
                                           m_device->properties()->max_tunable(req.rfe_mode));
    const double nominal = req.freq;
    req.freq += lo_offset;
    // Set before the request goes out, so that a reply arriving during the call itself clears the
    // flag instead of leaving it set for good.
    m_running = true;
    const quint64 generation = ++m_generation;
    m_clock.start();
    // The reply may come after this object is destroyed; the guarded pointer then turns it into a
    // no-op.
    QPointer<CaptureDevice> self(this);
    qCDebug(lcCapture) << "block request" << req.rfe_mode << "freq" << nominal << "lo offset"
                       << lo_offset << "samples" << req.samples << "decimation" << req.decimation;
    m_device->capture_block(req, [self, generation, lo_offset,
                                  nominal](bool ok, const QString& error, const CaptureData& data) {
        if (!self)
            return;
        if (!ok || lo_offset == 0.0) {
            self->result(generation, ok, error, data);
            return;
        }
        // The packet records how far the tuning was moved, while the context gets the nominal
        // centre back, so the frequency axis computed from it is the requested one.
        CaptureData moved = data;
        moved.data_pkt.lo_offset = lo_offset;
        moved.context_pkt.insert("rffreq", nominal);
        self->result(generation, ok, error, moved);
    });
}

void CaptureDevice::result(quint64 generation, bool ok, const QString& error,
                           const CaptureData& data) {
    if (generation != m_generation)
        return;
    m_running = false;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!ok) {
        qCWarning(lcCapture) << "block capture failed:" << error;
        emit failed(error);
        // Without a link the caller would only ask again at once; it learns of the loss through
        // the device's connection_lost instead of an absent result.
        if (m_device && m_device->is_connected() && m_callback)
            m_callback(nan, nan, CaptureData());
        return;
    }
    const int bins = spectrum_bins(data.data_pkt);
    usable_bins = usable_bin_range(data.context_pkt, bins);
    const auto [fstart, fstop] = spectrum_span(data.context_pkt, bins);
    qCDebug(lcCapture) << "block result" << fstart << "to" << fstop << "Hz," << bins << "bins in"
                       << m_clock.elapsed() << "ms";
    if (m_callback)
        m_callback(fstart, fstop, data);
}

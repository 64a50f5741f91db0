#include "core/marker_functions.h"

#include "core/state.h"
#include "device/fft_plan.h"
#include "device/resolution.h"

#include <algorithm>
#include <cmath>

namespace marker_functions {

namespace sm = spectrum_measures;

const QStringList& NAMES() {
    static const QStringList names{QStringLiteral("Off"), QStringLiteral("Noise"),
                                   QStringLiteral("Band Power"), QStringLiteral("N dB")};
    return names;
}

Kind kind_of(const QString& name) {
    const int i = NAMES().indexOf(name);
    return i <= 0 ? Kind::Off : static_cast<Kind>(i);
}

QString unit_of(Kind kind) {
    switch (kind) {
    case Kind::Noise:
        return QStringLiteral("dBm/Hz");
    case Kind::BandPower:
        return QStringLiteral("dBm");
    case Kind::NdB:
        return QStringLiteral("Hz");
    case Kind::Off:
        break;
    }
    return QString();
}

sm::PointBandwidth point_bandwidth(const QString& detector, const double* freq, int n, double rbw) {
    sm::PointBandwidth bw;
    bw.enbw_bins = fftcache::window_enbw();
    bw.bin_hz = n > 1 ? (freq[n - 1] - freq[0]) / (n - 1) : 0.0;
    bw.bins_per_point = 1;
    // Each point reads the resolution filter's noise bandwidth, which the RBW sets: blocks are
    // zero-padded and sweeps space their points by the RBW, so the spacing alone does not give it.
    if (rbw > 0.0 && bw.bin_hz > 0.0)
        bw.enbw_bins = resolution::noise_bandwidth(rbw) / bw.bin_hz;
    const QString d = detector.trimmed().toLower();
    if (d == QLatin1String("average"))
        bw.detector = sm::Detector::Average;
    else if (d == QLatin1String("sample"))
        bw.detector = sm::Detector::Sample;
    // A block's points are its own bins, narrower than the resolution filter; a sweep's are an
    // RBW apart, each the highest of the many zero-padded bins across its width, whose noise
    // is continuous: one independent sample per DENSE_NOISE_BINS of the window's own bins
    // (fs / block length). With it the peak detector reads noise 2.0 to 2.2 dB above its mean
    // over RBWs of 20 to 120 kHz, as the average detector on the same sweeps shows.
    constexpr double DENSE_NOISE_BINS = 1.65;
    // The average detector takes the power mean of the same bins, whose noise averages down as
    // that of the window's own bins does: one independent sample per CORRELATED_BINS of them.
    // Only averaging in dB over captures tells it from one sample (log_average_bias_db); on
    // sweeps of 30 kHz RBW it puts the mean in dB of 100 captures 1.5 dB below the mean power,
    // where a single bin's would sit 2.5 dB below.
    if (rbw > 0.0 && bw.bin_hz > 0.0) {
        const double window_bins = bw.bin_hz * resolution::window_3db_bins() / rbw;
        if (bw.detector == sm::Detector::Peak && window_bins > 1.5)
            bw.peak_samples = window_bins / DENSE_NOISE_BINS;
        if (bw.detector == sm::Detector::Average && window_bins > sm::CORRELATED_BINS)
            bw.average_samples = window_bins / sm::CORRELATED_BINS;
    }
    return bw;
}

std::optional<double> value(Kind kind, const sm::Spectrum& s, double freq, double span, double ndb,
                            const sm::PointBandwidth& bw) {
    if (kind == Kind::Off || s.n == 0 || !(freq >= s.freq[0] && freq <= s.freq[s.n - 1]))
        return std::nullopt;
    const double half = std::max(0.0, span) / 2.0;
    switch (kind) {
    case Kind::Noise:
        return sm::noise_density(s, freq, half, bw);
    case Kind::BandPower:
        return sm::band_power(s, freq - half, freq + half, bw);
    case Kind::NdB: {
        const int i = static_cast<int>(std::lower_bound(s.freq, s.freq + s.n, freq) - s.freq);
        int bin = std::clamp(i, 0, s.n - 1);
        if (bin > 0 && std::abs(s.freq[bin - 1] - freq) <= std::abs(s.freq[bin] - freq))
            bin -= 1;
        const auto w = sm::ndb_bandwidth(s, bin, ndb);
        if (!w)
            return std::nullopt;
        return w->width;
    }
    case Kind::Off:
        break;
    }
    return std::nullopt;
}

std::optional<Window> delta_span_window(const SpecAState& state, double marker_freq,
                                        double reference_freq) {
    if (!std::isfinite(marker_freq) || !std::isfinite(reference_freq) ||
        marker_freq == reference_freq)
        return std::nullopt;
    const double lowest = state.fstartmin();
    const double highest = state.fstopmax();
    double start = std::max(std::min(marker_freq, reference_freq), lowest);
    double stop = std::min(std::max(marker_freq, reference_freq), highest);
    const double smallest = state.spanmin();
    if (stop - start < smallest) {
        const double middle = (start + stop) / 2.0;
        start = std::max(lowest, middle - smallest / 2.0);
        stop = std::min(highest, start + smallest);
        start = std::max(lowest, stop - smallest);
    }
    if (!(stop > start))
        return std::nullopt;
    return Window{(start + stop) / 2.0, stop - start, start, stop};
}

} // namespace marker_functions

#include "device/dsp.h"

#include "device/fft_plan.h"
#include "device/nrx.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Per-thread work buffers: a fresh large allocation per block would cost a page fault per page.
struct Work {
    FftwBuffer<float> in;
    FftwBuffer<fftwf_complex> out;
};
Work& work() {
    thread_local Work w;
    return w;
}

double context_number(const OptionMap& ctx, const char* key, double fallback) {
    bool ok = false;
    const double v = ctx.value(key).toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

// Subtracts the flattening correction, walking the table once along the ascending bins.
void apply_flattening(QVector<double>& out, double f0, double df,
                      const QVector<QPair<double, double>>& table) {
    if (table.size() < 2)
        return;
    int j = 0;
    const int last = table.size() - 1;
    for (int k = 0; k < out.size(); ++k) {
        const double f = f0 + k * df;
        while (j < last - 1 && table[j + 1].first <= f)
            ++j;
        double g;
        if (f <= table.front().first)
            g = table.front().second;
        else if (f >= table.back().first)
            g = table.back().second;
        else {
            const double x = (f - table[j].first) / (table[j + 1].first - table[j].first);
            g = table[j].second + x * (table[j + 1].second - table[j].second);
        }
        out[k] -= g;
    }
}

// Mixes I/Q samples (interleaved, in place) up by `offset` Hz: a block tuned `offset` above its
// nominal centre then has that centre at DC again. The rotator is renewed from the exact angle
// every 1024 samples so that rounding cannot let it drift.
void shift_back(float* iq, int count, double offset, double sample_rate) {
    if (!(sample_rate > 0.0))
        return;
    const double step = 2.0 * M_PI * offset / sample_rate;
    const std::complex<double> rot = std::polar(1.0, step);
    std::complex<double> ph(1.0, 0.0);
    for (int i = 0; i < count; ++i) {
        if ((i & 1023) == 0)
            ph = std::polar(1.0, std::fmod(step * i, 2.0 * M_PI));
        const std::complex<double> v = std::complex<double>(iq[2 * i], iq[2 * i + 1]) * ph;
        iq[2 * i] = static_cast<float>(v.real());
        iq[2 * i + 1] = static_cast<float>(v.imag());
        ph *= rot;
    }
}

} // namespace

double fast_db(double x) {
    if (!(x > 0.0))
        return x == 0.0 ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::quiet_NaN();
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
    double m;
    std::memcpy(&m, &bits, sizeof m);
    // ln(m) for m in [1, 2) through the atanh series; t <= 1/3 keeps the error below 1e-6.
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    const double ln_m =
        2.0 * t * (1.0 + t2 * (1.0 / 3 + t2 * (1.0 / 5 + t2 * (1.0 / 7 + t2 * (1.0 / 9)))));
    constexpr double DB_PER_LN = 4.342944819032518;     // 10 / ln(10)
    constexpr double DB_PER_OCTAVE = 3.010299956639812; // 10 * log10(2)
    return DB_PER_LN * ln_m + DB_PER_OCTAVE * e;
}

std::pair<double, double> spectrum_span(const OptionMap& ctx, int bins) {
    const double fs = context_number(ctx, "samplerate", 0.0);
    const double rf = context_number(ctx, "rffreq", 0.0);
    const bool iq = fs > 0 && context_number(ctx, "bandwidth", fs / 2) >= fs * 0.99;
    if (bins <= 0 || fs <= 0)
        return {rf, rf};
    const double df = iq ? fs / bins : fs / (2.0 * bins);
    const double first = iq ? rf - fs / 2 : rf - fs / 4;
    return {first, first + (bins - 1) * df};
}

void compute_power(const DataPacket& pkt, const OptionMap& ctx, double ref,
                   const QVector<QPair<double, double>>& flattening, bool iq_correction_wideband,
                   bool correct_phase, QVector<double>& out) {
    const int n = pkt.sample_count();
    if (n < 2) {
        out.clear();
        return;
    }
    // Blocks are powers of two; anything else is cut to the largest power of two inside.
    int size = 1;
    while (size * 2 <= n)
        size *= 2;
    const std::vector<float>& w = fftcache::flat_top(size);
    double wsum = 0.0;
    for (float v : w)
        wsum += v;
    const float scale = static_cast<float>(1.0 / pkt.full_scale());
    Work& buf = work();
    const qint32* s = pkt.samples.constData();
    if (!std::isfinite(ref))
        ref = context_number(ctx, "reflevel", 0.0);

    if (pkt.is_iq()) {
        float* in = buf.in.ensure(2 * std::size_t(size));
        fftwf_complex* o = buf.out.ensure(size);
        double mean_i = 0.0, mean_q = 0.0, gain_q = 1.0;
        if (iq_correction_wideband || correct_phase) {
            double pi = 0.0, pq = 0.0;
            for (int i = 0; i < size; ++i) {
                mean_i += s[2 * i];
                mean_q += s[2 * i + 1];
            }
            mean_i /= size;
            mean_q /= size;
            if (correct_phase) {
                for (int i = 0; i < size; ++i) {
                    const double a = s[2 * i] - mean_i, b = s[2 * i + 1] - mean_q;
                    pi += a * a;
                    pq += b * b;
                }
                if (pq > 0)
                    gain_q = std::sqrt(pi / pq);
            }
            if (!iq_correction_wideband)
                mean_i = mean_q = 0.0;
        }
        for (int i = 0; i < size; ++i) {
            in[2 * i] = static_cast<float>((s[2 * i] - mean_i) * scale) * w[i];
            in[2 * i + 1] = static_cast<float>((s[2 * i + 1] - mean_q) * gain_q * scale) * w[i];
        }
        if (pkt.lo_offset != 0.0)
            shift_back(in, size, pkt.lo_offset, context_number(ctx, "samplerate", 0.0));
        fftwf_execute_dft(fftcache::complex_plan(size), reinterpret_cast<fftwf_complex*>(in), o);
        out.resize(size);
        const double norm = 1.0 / (wsum * wsum);
        const int half = size / 2;
        double* d = out.data();
        for (int k = 0; k < size; ++k) {
            const fftwf_complex& c = o[(k + half) & (size - 1)];
            const double p = (double(c[0]) * c[0] + double(c[1]) * c[1]) * norm;
            d[k] = fast_db(p + 1e-30) + ref;
        }
    } else {
        float* in = buf.in.ensure(std::size_t(size) + 2);
        fftwf_complex* o = buf.out.ensure(size / 2 + 1);
        for (int i = 0; i < size; ++i)
            in[i] = static_cast<float>(s[i]) * scale * w[i];
        fftwf_execute_dft_r2c(fftcache::real_plan(size), in, o);
        const int bins = size / 2;
        out.resize(bins);
        const double norm = 4.0 / (wsum * wsum);
        double* d = out.data();
        for (int k = 0; k < bins; ++k) {
            const double p = (double(o[k][0]) * o[k][0] + double(o[k][1]) * o[k][1]) * norm;
            d[k] = fast_db(p + 1e-30) + ref;
        }
    }
    if (flattening.size() >= 2) {
        const auto [f0, f1] = spectrum_span(ctx, out.size());
        apply_flattening(out, f0, out.size() > 1 ? (f1 - f0) / (out.size() - 1) : 0.0, flattening);
    }
}

QVector<double> compute_fft(NRX* device, const DataPacket& data_pkt, const OptionMap& context_pkt,
                            bool iq_correction_wideband, bool correct_phase, int /*decimation*/,
                            double ref) {
    static const QVector<QPair<double, double>> none;
    const auto& flat =
        device && device->is_flattening_enabled() ? device->flattening_table() : none;
    QVector<double> out;
    compute_power(data_pkt, context_pkt, ref, flat, iq_correction_wideband, correct_phase, out);
    return out;
}

TrimResult trim_to_usable_fstart_fstop(const QVector<double>& power, const UsableBins& usable_bins,
                                       double fstart, double fstop) {
    TrimResult r;
    const int n = power.size();
    if (n == 0 || usable_bins.isEmpty()) {
        r.power = power;
        r.usable_bins = usable_bins;
        r.fstart = fstart;
        r.fstop = fstop;
        return r;
    }
    int first = std::clamp(usable_bins.front().first, 0, n - 1);
    const auto& lastpair = usable_bins.back();
    int end = std::clamp(lastpair.first + lastpair.second, first + 1, n);
    const double df = n > 1 ? (fstop - fstart) / (n - 1) : 0.0;
    r.power = power.mid(first, end - first);
    r.fstart = fstart + first * df;
    r.fstop = fstart + (end - 1) * df;
    for (const auto& [start, count] : usable_bins) {
        const int a = std::max(start, first) - first;
        const int b = std::min(start + count, end) - first;
        if (b > a)
            r.usable_bins.append({a, b - a});
    }
    return r;
}

double calculate_channel_power(const QVector<double>& power) {
    double sum = 0.0;
    for (double p : power)
        if (std::isfinite(p))
            sum += std::pow(10.0, p / 10.0);
    if (sum <= 0.0)
        return -std::numeric_limits<double>::infinity();
    // Each bin reads a window's worth of bandwidth; dividing by its noise bandwidth counts every
    // part of the band once.
    return 10.0 * std::log10(sum / fftcache::window_enbw());
}

OccupiedBandwidth calculate_occupied_bw(const QVector<double>& power, double span, double percent) {
    OccupiedBandwidth r;
    const int n = power.size();
    if (n < 2 || !(percent > 0.0))
        return r;
    percent = std::min(percent, 100.0);
    QVector<double> cum(n);
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        total += std::isfinite(power[i]) ? std::pow(10.0, power[i] / 10.0) : 0.0;
        cum[i] = total;
    }
    if (total <= 0.0)
        return r;
    const double tail = total * (100.0 - percent) / 200.0;
    int lo = 0;
    while (lo < n - 1 && cum[lo] < tail)
        ++lo;
    int hi = n - 1;
    while (hi > lo && cum[hi - 1] >= total - tail)
        --hi;
    r.start = double(lo) / (n - 1);
    r.stop = double(hi) / (n - 1);
    r.bandwidth = (r.stop - r.start) * span;
    return r;
}

QVector<std::complex<double>> calibrate_time_domain(const QVector<double>& /*power*/,
                                                    const DataPacket& data_pkt, double ref) {
    if (!std::isfinite(ref))
        ref = 0.0;
    // A full-scale sine carries `ref` dBm into 50 ohm; its peak voltage scales the counts.
    const double vpeak = std::sqrt(2.0 * 50.0 * std::pow(10.0, ref / 10.0) / 1000.0);
    const double k = vpeak / data_pkt.full_scale();
    const int n = data_pkt.sample_count();
    QVector<std::complex<double>> out(n);
    const qint32* s = data_pkt.samples.constData();
    if (data_pkt.is_iq()) {
        for (int i = 0; i < n; ++i)
            out[i] = {s[2 * i] * k, s[2 * i + 1] * k};
    } else {
        for (int i = 0; i < n; ++i)
            out[i] = {s[i] * k, 0.0};
    }
    return out;
}

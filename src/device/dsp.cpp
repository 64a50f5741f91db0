#include "device/dsp.h"

#include "device/fft_plan.h"
#include "device/nrx.h"
#include "device/resolution.h"
#include "device/vector_clones.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Per-thread work buffers: a fresh large allocation per block would cost a page fault per page.
// `pairs` is the window with each value twice, for interleaved I/Q samples, made when the size
// changes.
struct Work {
    FftwBuffer<float> in;
    FftwBuffer<fftwf_complex> out;
    std::vector<float> pairs;
};
Work& work() {
    thread_local Work w;
    return w;
}

const float* window_pairs(Work& buf, const fftcache::Window& window) {
    const std::size_t n = window.values.size();
    if (buf.pairs.size() != 2 * n) {
        buf.pairs.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i)
            buf.pairs[2 * i] = buf.pairs[2 * i + 1] = window.values[i];
    }
    return buf.pairs.data();
}

double context_number(const OptionMap& ctx, const char* key, double fallback) {
    bool ok = false;
    const double v = ctx.value(key).toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

// Real counts to windowed floats. The counts' full scale is left to the power's normalisation.
NRX_VECTOR_CLONES
void window_real(const qint32* s, const float* w, int n, float* in) {
    for (int i = 0; i < n; ++i)
        in[i] = static_cast<float>(s[i]) * w[i];
}

// Interleaved I/Q counts to windowed floats. The window comes interleaved too, so the loop runs
// straight over the 2n values.
NRX_VECTOR_CLONES
void window_iq(const qint32* s, const float* w2, int n, float* in) {
    for (int j = 0; j < 2 * n; ++j)
        in[j] = static_cast<float>(s[j]) * w2[j];
}

// The same less the I and Q offsets, Q times its balancing gain.
NRX_VECTOR_CLONES
void window_iq_corrected(const qint32* s, const float* w2, float mean_i, float mean_q, float gain_q,
                         int n, float* in) {
    for (int j = 0; j < 2 * n; ++j) {
        const bool q = (j & 1) != 0;
        in[j] = (static_cast<float>(s[j]) - (q ? mean_q : mean_i)) * (q ? gain_q : 1.0f) * w2[j];
    }
}

// Transform bins (interleaved re, im) to dB of their power times norm, plus an offset that is
// base + slope * (bin's place in the run): the reference level less the flattening correction.
template <bool SLOPED>
inline void bins_to_db_run(const float* c, int count, float norm, double base, double slope,
                           double* d) {
    for (int j = 0; j < count; ++j) {
        const float re = c[2 * j], im = c[2 * j + 1];
        const double offset = SLOPED ? base + slope * j : base;
        d[j] = static_cast<double>(fast_power_db((re * re + im * im) * norm)) + offset;
    }
}

NRX_VECTOR_CLONES
void bins_to_db(const float* c, int count, float norm, double base, double* d) {
    bins_to_db_run<false>(c, count, norm, base, 0.0, d);
}

NRX_VECTOR_CLONES
void bins_to_db_sloped(const float* c, int count, float norm, double base, double slope,
                       double* d) {
    bins_to_db_run<true>(c, count, norm, base, slope, d);
}

// Writes bins [first, end) of a spectrum in dB from its transform: the power times norm, plus the
// reference level, less the flattening correction (linear between the table's points, their end
// values beyond them), all in one pass. The transform's bin for spectrum bin k is `rotate` places
// further on, modulo `bins` (half the bins for I/Q, whose negative frequencies come first).
class DbWriter {
public:
    DbWriter(const float* transform, int bins, int rotate, float norm, double* out)
        : m_c(transform), m_bins(bins), m_rotate(rotate), m_norm(norm), m_out(out) {}

    // Bins [a, b) of [first, end) with the offset base + slope * k.
    void run(int a, int b, double base, double slope, int first, int end) const {
        a = std::max(a, first);
        b = std::min(b, end);
        if (a >= b)
            return;
        // Split where the transform wraps around.
        const int wrap = m_rotate > 0 ? m_bins - m_rotate : m_bins;
        if (a < wrap && b > wrap) {
            piece(a, wrap, base, slope);
            piece(wrap, b, base, slope);
        } else {
            piece(a, b, base, slope);
        }
    }

    void write(int first, int end, double ref, double f0, double df,
               const QVector<QPair<double, double>>& table) const {
        const int n = m_bins;
        if (table.size() < 2) {
            run(0, n, ref, 0.0, first, end);
            return;
        }
        const auto* t = table.constData();
        const int last = table.size() - 1;
        // First bin at or above a frequency, within [0, n].
        auto bin_at = [&](double f) {
            if (!(df > 0))
                return f <= f0 ? 0 : n;
            const double k = std::ceil((f - f0) / df);
            return k <= 0 ? 0 : k >= n ? n : static_cast<int>(k);
        };
        int k = bin_at(t[0].first);
        run(0, k, ref - t[0].second, 0.0, first, end);
        for (int j = 0; j < last && k < n; ++j) {
            const double fa = t[j].first, fb = t[j + 1].first;
            const int stop = bin_at(fb);
            if (fb > fa && stop > k) {
                // ref - (ga + s * (f0 + k * df - fa)), as a + b * k.
                const double s = (t[j + 1].second - t[j].second) / (fb - fa);
                run(k, stop, ref - t[j].second - s * (f0 - fa), -s * df, first, end);
            }
            k = std::max(k, stop);
        }
        run(k, n, ref - t[last].second, 0.0, first, end);
    }

private:
    void piece(int a, int b, double base, double slope) const {
        const int src = a + m_rotate < m_bins ? a + m_rotate : a + m_rotate - m_bins;
        const float* c = m_c + 2 * std::size_t(src);
        if (slope == 0.0)
            bins_to_db(c, b - a, m_norm, base, m_out + a);
        else
            bins_to_db_sloped(c, b - a, m_norm, base + slope * a, slope, m_out + a);
    }

    const float* m_c;
    int m_bins;
    int m_rotate;
    float m_norm;
    double* m_out;
};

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

int spectrum_bins(const DataPacket& pkt) {
    const int n = pkt.sample_count();
    if (n < 2)
        return 0;
    const int size = resolution::fft_size(n);
    return pkt.is_iq() ? size : size / 2;
}

void compute_power(const DataPacket& pkt, const OptionMap& ctx, double ref,
                   const QVector<QPair<double, double>>& flattening, bool iq_correction_wideband,
                   bool correct_phase, QVector<double>& out, int first_bin, int end_bin) {
    const int n = pkt.sample_count();
    if (n < 2) {
        out.clear();
        return;
    }
    // The whole block is windowed (its length sets the RBW) and the transform is padded with
    // zeros to a power of two, which puts the bins closer than the block's own resolution.
    const int size = resolution::fft_size(n);
    const std::shared_ptr<const fftcache::Window> window = fftcache::window(n);
    const float* w = window->values.data();
    // The counts go into the transform as they are; their full scale and the window's gain are
    // one factor on the power, so a tone reads its level on the bin nearest to it.
    const double scale = 1.0 / pkt.full_scale();
    const double gain = scale / window->sum;
    Work& buf = work();
    const qint32* s = pkt.samples.constData();
    if (!std::isfinite(ref)) {
        static const QString REFLEVEL = QStringLiteral("reflevel");
        const QVariant v = ctx.value(REFLEVEL);
        bool ok = false;
        ref = v.toDouble(&ok);
        if (!ok || !std::isfinite(ref))
            ref = 0.0;
    }

    const float* transform = nullptr;
    int bins = 0;
    float norm = 0.0f;
    if (pkt.is_iq()) {
        float* in = buf.in.ensure(2 * std::size_t(size));
        fftwf_complex* o = buf.out.ensure(size);
        std::fill(in + 2 * std::size_t(n), in + 2 * std::size_t(size), 0.0f);
        float mean_i = 0.0f, mean_q = 0.0f, gain_q = 1.0f;
        if (iq_correction_wideband || correct_phase) {
            // I/Q counts are 14-bit, so whole-number sums of values and squares are exact.
            qint64 si = 0, sq = 0, si2 = 0, sq2 = 0;
            for (int i = 0; i < n; ++i) {
                const qint64 a = s[2 * i], b = s[2 * i + 1];
                si += a;
                sq += b;
                si2 += a * a;
                sq2 += b * b;
            }
            const double mi = double(si) / n, mq = double(sq) / n;
            if (correct_phase) {
                const double pi = double(si2) - double(si) * mi;
                const double pq = double(sq2) - double(sq) * mq;
                if (pq > 0 && pi >= 0)
                    gain_q = static_cast<float>(std::sqrt(pi / pq));
            }
            if (iq_correction_wideband) {
                mean_i = static_cast<float>(mi);
                mean_q = static_cast<float>(mq);
            }
        }
        const float* w2 = window_pairs(buf, *window);
        if (mean_i != 0.0f || mean_q != 0.0f || gain_q != 1.0f)
            window_iq_corrected(s, w2, mean_i, mean_q, gain_q, n, in);
        else
            window_iq(s, w2, n, in);
        if (pkt.lo_offset != 0.0)
            shift_back(in, n, pkt.lo_offset, context_number(ctx, "samplerate", 0.0));
        fftwf_execute_dft(fftcache::complex_plan(size), reinterpret_cast<fftwf_complex*>(in), o);
        transform = reinterpret_cast<const float*>(o);
        bins = size;
        norm = static_cast<float>(gain * gain);
    } else {
        float* in = buf.in.ensure(std::size_t(size) + 2);
        fftwf_complex* o = buf.out.ensure(size / 2 + 1);
        window_real(s, w, n, in);
        std::fill(in + n, in + size, 0.0f);
        fftwf_execute_dft_r2c(fftcache::real_plan(size), in, o);
        transform = reinterpret_cast<const float*>(o);
        bins = size / 2;
        norm = static_cast<float>(4.0 * gain * gain);
    }
    if (out.size() != bins || !out.isDetached())
        out = QVector<double>(bins);
    first_bin = std::clamp(first_bin, 0, bins);
    end_bin = end_bin < 0 ? bins : std::clamp(end_bin, first_bin, bins);
    double f0 = 0.0, df = 0.0;
    if (flattening.size() >= 2) {
        const auto span = spectrum_span(ctx, bins);
        f0 = span.first;
        df = bins > 1 ? (span.second - span.first) / (bins - 1) : 0.0;
    }
    // Bins in ascending frequency: for I/Q the negative half of the transform first.
    const DbWriter writer(transform, bins, pkt.is_iq() ? bins / 2 : 0, norm, out.data());
    writer.write(first_bin, end_bin, ref, f0, df, flattening);
}

QVector<double> compute_fft(NRX* device, const DataPacket& data_pkt, const OptionMap& context_pkt,
                            bool iq_correction_wideband, bool correct_phase, int /*decimation*/,
                            double ref) {
    static const QVector<QPair<double, double>> none;
    const auto& flat =
        device && device->is_flattening_enabled() ? device->flattening_table() : none;
    // A few spectra per thread are recycled once their last holder lets go, so a large block does
    // not fault in fresh pages for its result every time.
    thread_local QVector<double> pool[3];
    QVector<double>* slot = &pool[0];
    for (QVector<double>& p : pool) {
        if (p.isEmpty() || p.isDetached()) {
            slot = &p;
            break;
        }
    }
    compute_power(data_pkt, context_pkt, ref, flat, iq_correction_wideband, correct_phase, *slot);
    return *slot;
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

namespace {

// 10^(db/10) within 2e-7 relative; 0 for NaN, infinities and powers beyond +-3000 dB (a bin that
// reads no power adds none). Branch-free, without a library call, so loops over a spectrum
// vectorise: pow per bin made a 500 000-point measurement cost 10 ms.
inline double power_from_db(double db) {
    constexpr double OCTAVES_PER_DB = 0.33219280948873623; // log2(10) / 10
    constexpr double LN2 = 0.6931471805599453;
    constexpr double LIMIT = 1000.0; // octaves
    // Adding 1.5 * 2^52 rounds to a whole number held in the low bits of the mantissa.
    constexpr double ROUNDER = 6755399441055744.0;
    constexpr std::int64_t ROUNDER_BITS = 0x4338000000000000;
    double x = db * OCTAVES_PER_DB;
    const bool usable = x > -LIMIT && x < LIMIT;
    x = usable ? x : 0.0;
    const double t = x + ROUNDER;
    const double whole = t - ROUNDER;
    // e^f for |f| <= ln(2)/2 from its series; the first term left out is below 2e-7 (1e-6 dB).
    const double f = (x - whole) * LN2;
    const double e_f =
        1.0 + f * (1.0 + f * (1.0 / 2 +
                              f * (1.0 / 6 + f * (1.0 / 24 + f * (1.0 / 120 + f * (1.0 / 720))))));
    std::int64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    const std::int64_t scale_bits = (bits - ROUNDER_BITS + 1023) << 52;
    double scale;
    std::memcpy(&scale, &scale_bits, sizeof scale);
    return usable ? e_f * scale : 0.0;
}

// Linear powers of n bins into lin; returns their sum. The conversion runs on its own so that it
// vectorises; four running sums keep the additions from waiting on each other.
double linear_powers(const double* db, int n, double* lin) {
    for (int i = 0; i < n; ++i)
        lin[i] = power_from_db(db[i]);
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += lin[i];
        s1 += lin[i + 1];
        s2 += lin[i + 2];
        s3 += lin[i + 3];
    }
    for (; i < n; ++i)
        s0 += lin[i];
    return (s0 + s1) + (s2 + s3);
}

} // namespace

// Bins are converted in blocks that stay in the first-level cache.
constexpr int POWER_BLOCK = 512;

double calculate_channel_power(const QVector<double>& power) {
    double lin[POWER_BLOCK];
    const double* p = power.constData();
    const int n = power.size();
    double sum = 0.0;
    for (int i = 0; i < n; i += POWER_BLOCK)
        sum += linear_powers(p + i, std::min(POWER_BLOCK, n - i), lin);
    if (sum <= 0.0)
        return -std::numeric_limits<double>::infinity();
    // Each bin reads a window's worth of bandwidth; dividing by its noise bandwidth counts every
    // part of the band once.
    return 10.0 * std::log10(sum / fftcache::window_enbw());
}

double calculate_channel_power(const QVector<double>& power, double point_spacing,
                               double noise_bandwidth) {
    if (!(point_spacing > 0.0) || !(noise_bandwidth > 0.0) || !std::isfinite(point_spacing) ||
        !std::isfinite(noise_bandwidth))
        return calculate_channel_power(power);
    const double in_bins =
        calculate_channel_power(power) + 10.0 * std::log10(fftcache::window_enbw());
    return in_bins + 10.0 * std::log10(point_spacing / noise_bandwidth);
}

void powers_from_db(const double* db, int n, double* linear) {
    for (int i = 0; i < n; ++i)
        linear[i] = power_from_db(db[i]);
}

OccupiedBandwidth calculate_occupied_bw(const QVector<double>& power, double span, double percent) {
    OccupiedBandwidth r;
    const int n = power.size();
    if (n < 2 || !(percent > 0.0))
        return r;
    percent = std::min(percent, 100.0);
    double lin[POWER_BLOCK];
    const double* p = power.constData();
    const int blocks = (n + POWER_BLOCK - 1) / POWER_BLOCK;
    // Per-block sums, kept per thread: the edges are then found in one pass over the bins.
    thread_local std::vector<double> block_sums;
    block_sums.resize(blocks);
    double total = 0.0;
    for (int b = 0; b < blocks; ++b) {
        const int i = b * POWER_BLOCK;
        block_sums[b] = linear_powers(p + i, std::min(POWER_BLOCK, n - i), lin);
        total += block_sums[b];
    }
    if (total <= 0.0)
        return r;
    const double tail = total * (100.0 - percent) / 200.0;
    // The lower edge is the first bin whose sum from the left reaches the tail; the upper one the
    // first bin after which no more than the tail is left. Whole blocks are passed by their sums
    // and only the block holding an edge is walked bin by bin.
    int lo = n - 1;
    double below = 0.0;
    for (int b = 0; b < blocks; ++b) {
        if (below + block_sums[b] < tail) {
            below += block_sums[b];
            continue;
        }
        const int i = b * POWER_BLOCK;
        const int m = std::min(POWER_BLOCK, n - i);
        linear_powers(p + i, m, lin);
        int k = 0;
        while (k < m && below + lin[k] < tail)
            below += lin[k++];
        if (k < m) {
            lo = std::min(i + k, n - 1);
            break;
        }
    }
    int hi = n - 1;
    double above = 0.0;
    for (int b = blocks - 1; b >= 0; --b) {
        const int i = b * POWER_BLOCK;
        if (i > lo && above + block_sums[b] <= tail) {
            above += block_sums[b];
            hi = i - 1;
            continue;
        }
        linear_powers(p + i, std::min(POWER_BLOCK, n - i), lin);
        while (hi >= i && hi > lo && above + lin[hi - i] <= tail)
            above += lin[hi-- - i];
        if (hi >= i)
            break;
    }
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

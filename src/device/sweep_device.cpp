#include "device/sweep_device.h"

#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/nrx.h"
#include "device/protocol.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QtConcurrent>

#include <cmath>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

Q_LOGGING_CATEGORY(lcSweep, "nrx.sweep", QtInfoMsg)

namespace {

constexpr int MAX_SWEEP_POINTS = 2000001;

// Rounding to whole bin numbers without a library call per point (the baseline x86-64 has no
// rounding instruction); arguments are clamped far outside any bin range first.
int floor_int(double x) {
    // NaN passes std::clamp unchanged; it lands at the low end instead.
    x = x >= -1e9 ? std::min(x, 1e9) : -1e9;
    const int t = static_cast<int>(x);
    return t - (x < static_cast<double>(t));
}
int ceil_int(double x) {
    x = x >= -1e9 ? std::min(x, 1e9) : -1e9;
    const int t = static_cast<int>(x);
    return t + (x > static_cast<double>(t));
}

// Where one step's block lands in the output: output points [i0, i1], and the bins they read.
// A point at frequency f spans f - dx/2 to f + dx/2; in bins of the block that is x - h to x + h
// with x = a + i * r, so no point needs a division.
struct StitchMap {
    int i0 = 0;
    int i1 = -1;
    int bins = 0;
    double a = 0.0;
    double r = 0.0;
    double h = 0.0;

    StitchMap(int bins_, double f0, double df, const SweepStep& step, bool last, double fstart,
              double dx, int n)
        : bins(bins_), a((fstart - f0) / df), r(dx / df), h(dx / (2 * df)) {
        // Through the clamping helpers: an absurd step or block axis must give an empty map,
        // never a conversion of a value beyond int.
        i0 = std::max(0, ceil_int((step.fstart - fstart) / dx - 1e-9));
        i1 = last ? n - 1 : ceil_int((step.fstop - fstart) / dx - 1e-9) - 1;
        i1 = std::min(i1, n - 1);
        // A point beyond the block's spectrum by more than half a bin has no reading there; the
        // nearest edge bin would only be repeated across it.
        if (r > 0) {
            i0 = std::max(i0, ceil_int((-0.5 - a) / r - 1e-9));
            i1 = std::min(i1, floor_int((bins - 0.5 - a) / r + 1e-9));
        }
        if (!std::isfinite(a) || !std::isfinite(r) || !std::isfinite(h))
            i1 = i0 - 1;
    }
    bool empty() const { return bins == 0 || i1 < i0 || !std::isfinite(a) || !std::isfinite(r); }
    // Bins [first, end) that the points read, a bin of slack on each side for rounding.
    int first_bin() const {
        const double x = a + i0 * r;
        return std::clamp(std::min(ceil_int(x - h), floor_int(x + 0.5)) - 1, 0, bins);
    }
    int end_bin() const {
        const double x = a + i1 * r;
        return std::clamp(std::max(floor_int(x + h), floor_int(x + 0.5)) + 2, 0, bins);
    }
};

// Stitching work kept per thread: the step's bins in dB, and for narrow points `pairs`, which
// holds at 2k bin k itself and at 2k + 1 the higher of bins k and k + 1. A point narrower than
// two bins holds bins lo..hi with hi <= lo + 1, so its value is pairs[lo + hi], or
// pairs[2 * nearest] when it holds none: one read per point and no branch.
struct StitchWork {
    QVector<double> bins;
    std::vector<double> pairs;
    std::vector<double> linear; // the average detector's bin powers, mW
};

// Widths this close to two bins could hold three after rounding; they take the general loop.
constexpr double NARROW_LIMIT = 1.0 - 1e-9;

void make_pairs(const double* b, int m, int first, int end, std::vector<double>& pairs) {
    if (pairs.size() < 2 * std::size_t(m))
        pairs.resize(2 * std::size_t(m));
    double* p = pairs.data();
    for (int k = first; k + 1 < end; ++k) {
        p[2 * k] = b[k];
        p[2 * k + 1] = b[k] < b[k + 1] ? b[k + 1] : b[k];
    }
    if (end > first) {
        p[2 * (end - 1)] = b[end - 1];
        p[2 * (end - 1) + 1] = b[end - 1];
    }
}

// Narrow points [from, to] with every index clamped into the block.
void stitch_pairs_clamped(const double* pairs, int m, double a, double r, double h, int from,
                          int to, double* o) {
    for (int i = from; i <= to; ++i) {
        const double x = a + i * r;
        const int lo = std::max(ceil_int(x - h), 0);
        const int hi = std::min(floor_int(x + h), m - 1);
        const int near = std::clamp(floor_int(x + 0.5), 0, m - 1);
        o[i] = pairs[hi < lo ? 2 * near : lo + hi];
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define NRX_STITCH_AVX2 1
// The same four points at a time for points well inside the block (no clamping needed).
__attribute__((target("avx2,fma"))) void stitch_pairs_avx2(const double* pairs, double a, double r,
                                                           double h, int from, int to, double* o) {
    const __m256d va = _mm256_set1_pd(a), vr = _mm256_set1_pd(r), vh = _mm256_set1_pd(h);
    const __m256d half = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2.0);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m256d vi = _mm256_setr_pd(from, from + 1.0, from + 2.0, from + 3.0);
    int i = from;
    for (; i + 3 <= to; i += 4) {
        const __m256d x = _mm256_fmadd_pd(vi, vr, va);
        const __m256d lo =
            _mm256_round_pd(_mm256_sub_pd(x, vh), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
        const __m256d hi =
            _mm256_round_pd(_mm256_add_pd(x, vh), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256d near =
            _mm256_round_pd(_mm256_add_pd(x, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256d none = _mm256_cmp_pd(hi, lo, _CMP_LT_OQ);
        const __m256d index =
            _mm256_blendv_pd(_mm256_add_pd(lo, hi), _mm256_mul_pd(near, two), none);
        // The masked form with a zeroed source: the plain gather reads an uninitialised source.
        _mm256_storeu_pd(o + i, _mm256_mask_i32gather_pd(_mm256_setzero_pd(), pairs,
                                                         _mm256_cvttpd_epi32(index), all, 8));
        vi = _mm256_add_pd(vi, four);
    }
    for (; i <= to; ++i) {
        const double x = a + i * r;
        const double lo = std::ceil(x - h), hi = std::floor(x + h);
        const double near = std::floor(x + 0.5);
        o[i] = pairs[static_cast<int>(hi < lo ? 2 * near : lo + hi)];
    }
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

// Points from the bins within their own width by the average or the sample detector: the mean of
// the bins' powers, or the bin nearest the point's frequency (the nearest bin also for a point
// whose width holds no bin).
void stitch_average_or_sample(const double* b, int first, int end, const StitchMap& map,
                              resolution::Detector detector, StitchWork& work, double* o) {
    const int m = map.bins;
    if (detector == resolution::Detector::Average) {
        if (work.linear.size() < std::size_t(m))
            work.linear.resize(m);
        powers_from_db(b + first, end - first, work.linear.data() + first);
    }
    const double* lin = work.linear.data();
    for (int i = map.i0; i <= map.i1; ++i) {
        const double x = map.a + i * map.r;
        const int near = std::clamp(floor_int(x + 0.5), first, end - 1);
        const int lo = std::max(ceil_int(x - map.h), first);
        const int hi = std::min(floor_int(x + map.h), end - 1);
        if (detector == resolution::Detector::Sample || hi < lo) {
            o[i] = b[near];
            continue;
        }
        double sum = 0.0;
        for (int k = lo; k <= hi; ++k)
            sum += lin[k];
        o[i] = sum > 0.0 ? fast_db(sum / (hi - lo + 1)) : b[near];
    }
}

// One step's bins stitched into the output. The peak detector gives every output point the
// highest bin within its own width (the nearest bin when its width holds none), so a tone keeps
// its level whatever the ratio of bin and point spacing; the others are above. bins [first, end)
// are the ones computed. False when nothing was written.
bool stitch(const QVector<double>& bins, int first, int end, const StitchMap& map,
            resolution::Detector detector, StitchWork& work, QVector<double>& out) {
    if (map.empty() || bins.size() != map.bins || end <= first)
        return false;
    const int m = map.bins;
    const double* b = bins.constData();
    double* o = out.data();
    if (detector != resolution::Detector::Peak) {
        stitch_average_or_sample(b, first, end, map, detector, work, o);
        return true;
    }
    if (map.h < NARROW_LIMIT) {
        make_pairs(b, m, first, end, work.pairs);
        const double* pairs = work.pairs.data();
        int from = map.i0, to = map.i1;
#ifdef NRX_STITCH_AVX2
        if (has_avx2() && map.r > 0) {
            // Points whose bins lie a bin or more inside the block need no clamping.
            const double lo_i = std::ceil((2.0 - map.a) / map.r);
            const double hi_i = std::floor((m - 3.0 - map.a) / map.r);
            const int ia = static_cast<int>(std::clamp(lo_i, double(from), double(to) + 1));
            const int ib = static_cast<int>(std::clamp(hi_i, double(ia) - 1, double(to)));
            if (ib >= ia) {
                stitch_pairs_clamped(pairs, m, map.a, map.r, map.h, from, ia - 1, o);
                stitch_pairs_avx2(pairs, map.a, map.r, map.h, ia, ib, o);
                from = ib + 1;
            }
        }
#endif
        stitch_pairs_clamped(pairs, m, map.a, map.r, map.h, from, to, o);
        return true;
    }
    for (int i = map.i0; i <= map.i1; ++i) {
        const double x = map.a + i * map.r;
        const int lo = std::max(ceil_int(x - map.h), 0);
        const int hi = std::min(floor_int(x + map.h), m - 1);
        double v;
        if (hi < lo) {
            v = b[std::clamp(floor_int(x + 0.5), 0, m - 1)];
        } else {
            v = b[lo];
            for (int k = lo + 1; k <= hi; ++k)
                v = std::max(v, b[k]);
        }
        o[i] = v;
    }
    return true;
}

} // namespace

QString block_mismatch(const SweepStep& step, const CaptureData& block) {
    const int bins = spectrum_bins(block.data_pkt);
    const auto [f0, f1] = spectrum_span(block.context_pkt, bins);
    const double df = bins > 1 ? (f1 - f0) / (bins - 1) : 0.0;
    if (!(df > 0.0) || !std::isfinite(f0) || !std::isfinite(f1))
        return QString("the block for %1 Hz has no frequency axis").arg(step.freq, 0, 'f', 0);
    // Bins wider than the step itself resolve nothing in it (an absurd announced rate).
    if (df > std::max(step.fstop - step.fstart, 0.0) + 1.0)
        return QString("the block for %1 Hz has bins of %2 Hz, wider than its step")
            .arg(step.freq, 0, 'f', 0)
            .arg(df, 0, 'g', 6);
    if (f0 > step.fstart + df || f1 < step.fstop - df)
        return QString("the block for %1 Hz covers %2 Hz to %3 Hz, not its step's %4 Hz to %5 Hz")
            .arg(step.freq, 0, 'f', 0)
            .arg(f0, 0, 'f', 0)
            .arg(f1, 0, 'f', 0)
            .arg(step.fstart, 0, 'f', 0)
            .arg(step.fstop, 0, 'f', 0);
    return QString();
}

QVector<SweepStep> plan_sweep(const DeviceProperties& p, double fstart, double fstop, double rbw) {
    QVector<SweepStep> steps;
    if (!(fstop > fstart) || !(rbw > 0))
        return steps;
    double a = fstart;
    const double dd_limit = 0.9 * p.full_bw("DD");
    const double sh_min = p.min_tunable("SH");
    if (p.RFE_MODES.contains("DD") && a < sh_min && dd_limit > 0) {
        const CaptureGeometry g = capture_geometry(p, "DD", 1);
        SweepStep s;
        s.rfe_mode = "DD";
        s.freq = g.sample_rate / 4;
        s.fstart = a;
        s.fstop = std::min(fstop, dd_limit);
        s.samples = samples_for_rbw(g.sample_rate, rbw);
        steps.append(s);
        a = s.fstop;
        if (a >= fstop)
            return steps;
    }
    const CaptureGeometry g = capture_geometry(p, "SH", 1);
    const double width = g.usable_width();
    const double res = p.TUNING_RESOLUTION > 0 ? p.TUNING_RESOLUTION : 1.0;
    const int samples = samples_for_rbw(g.sample_rate, rbw);
    while (a < fstop) {
        SweepStep s;
        s.rfe_mode = "SH";
        s.fstart = a;
        s.fstop = std::min(a + width, fstop);
        double tune = std::floor((a + width / 2) / res) * res;
        tune = std::clamp(tune, sh_min, p.max_tunable("SH"));
        // Keep the step inside the usable band of its tuning even after clamping.
        s.fstop = std::min(s.fstop, tune + width / 2);
        s.freq = tune;
        s.samples = samples;
        steps.append(s);
        if (s.fstop <= a)
            break;
        a = s.fstop;
    }
    return steps;
}

QVector<double> assemble_sweep(const QVector<SweepStep>& steps, const QVector<CaptureData>& blocks,
                               double fstart, double fstop, int points,
                               const QVector<QPair<double, double>>& flattening,
                               resolution::Detector detector) {
    const int n = std::max(points, 2);
    // A few results per thread are recycled once their last holder lets go: a fresh one would
    // fault in its pages (4 MB at 500 000 points) on every sweep.
    thread_local QVector<double> pool[3];
    QVector<double>* slot = &pool[0];
    for (QVector<double>& p : pool) {
        if (p.isEmpty() || p.isDetached()) {
            slot = &p;
            break;
        }
    }
    QVector<double>& out = *slot;
    if (out.size() != n || !out.isDetached())
        out = QVector<double>(n);
    double* o = out.data();
    // Points no step reaches read -200 dBm; the others are written by their step only.
    int filled = 0;
    auto fill_to = [&](int end) {
        if (end > filled) {
            std::fill(o + filled, o + end, -200.0);
            filled = end;
        }
    };
    const double dx = (fstop - fstart) / (n - 1);
    thread_local StitchWork work;
    const int count = static_cast<int>(std::min(steps.size(), blocks.size()));
    for (int s = 0; s < count; ++s) {
        const CaptureData& d = blocks[s];
        const int m = spectrum_bins(d.data_pkt);
        if (m == 0)
            continue;
        const auto [f0, f1] = spectrum_span(d.context_pkt, m);
        const double df = m > 1 ? (f1 - f0) / (m - 1) : 0.0;
        if (!(df > 0.0) || !std::isfinite(df) || !std::isfinite(f0))
            continue; // a block without a frequency axis covers nothing
        const StitchMap map(m, f0, df, steps[s], s == count - 1, fstart, dx, n);
        if (map.empty())
            continue;
        // Only the bins the step's points read are converted to dB.
        const double nanref = std::numeric_limits<double>::quiet_NaN();
        const int first = map.first_bin(), end = map.end_bin();
        compute_power(d.data_pkt, d.context_pkt, nanref, flattening, false, false, work.bins, first,
                      end);
        fill_to(map.i0);
        if (stitch(work.bins, first, end, map, detector, work, out))
            filled = std::max(filled, map.i1 + 1);
    }
    fill_to(n);
    return out;
}

SweepDevice::SweepDevice(NRX* device, Callback callback, QObject* parent)
    : QObject(parent), m_device(device), m_callback(std::move(callback)) {}

SweepDevice::~SweepDevice() {
    ++m_generation;
}

void SweepDevice::set_geolocation_callback(GeolocationCallback callback) {
    m_geolocation = std::move(callback);
}

void SweepDevice::sweep_status_reset() {
    ++m_generation;
    m_running = false;
    m_sent.clear();
}

void SweepDevice::capture_power_spectrum(double fstart, double fstop, double rbw,
                                         const OptionMap& settings, const QString& mode) {
    if (m_running)
        throw SweepDeviceError("a sweep is still running");
    if (!m_device)
        throw SweepDeviceError("no device");
    const DeviceProperties& p = *m_device->properties();
    fstart = std::max(fstart, p.MIN_FREQ);
    fstop = std::min(fstop, p.max_tunable(mode.isEmpty() ? "SH" : mode) > 0
                                ? p.max_tunable(mode.isEmpty() ? "SH" : mode)
                                : fstop);
    if (!(rbw > 0) || !std::isfinite(rbw))
        rbw = 488281.0;
    // Too fine an RBW for the span would make an unbounded spectrum; the point count is capped.
    rbw = std::max(rbw, (fstop - fstart) / (MAX_SWEEP_POINTS - 1));
    QVector<SweepStep> steps = plan_sweep(p, fstart, fstop, rbw);
    if (steps.isEmpty()) {
        QPointer<SweepDevice> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                emit self->failed("empty sweep range");
        });
        return;
    }
    for (const char* key : {"attenuator", "psfm_gain", "hdr_gain"}) {
        if (!settings.contains(key) || m_sent.value(key) == settings.value(key))
            continue;
        const QVariant v = settings.value(key);
        if (QString(key) == "attenuator")
            m_device->attenuator(v);
        else if (QString(key) == "psfm_gain")
            m_device->psfm_gain(v.toString());
        else
            m_device->hdr_gain(v.toDouble());
        m_sent.insert(key, v);
    }
    m_running = true;
    const quint64 generation = ++m_generation;
    m_fstart = fstart;
    m_fstop = fstop;
    m_rbw = rbw;
    m_detector = resolution::detector_from_name(settings.value("detector").toString())
                     .value_or(resolution::Detector::Peak);
    m_steps = steps;
    m_blocks = QVector<CaptureData>(steps.size());
    m_received = 0;
    m_clock.start();
    qCDebug(lcSweep) << "sweep" << fstart << "to" << fstop << "Hz at RBW" << rbw << "Hz in"
                     << steps.size() << "steps";
    QPointer<SweepDevice> self(this);
    for (int i = 0; i < steps.size(); ++i) {
        BlockRequest req;
        req.rfe_mode = steps[i].rfe_mode;
        req.freq = steps[i].freq;
        req.samples = steps[i].samples;
        req.free_run = true;
        m_device->capture_block(
            req, [self, generation, i](bool ok, const QString& error, const CaptureData& data) {
                if (self)
                    self->step_result(generation, i, ok, error, data);
            });
    }
}

void SweepDevice::step_result(quint64 generation, int index, bool ok, const QString& error,
                              const CaptureData& data) {
    if (generation != m_generation)
        return;
    if (!ok) {
        fail(error);
        return;
    }
    const QString mismatch = block_mismatch(m_steps.value(index), data);
    if (!mismatch.isEmpty()) {
        fail(mismatch);
        return;
    }
    m_blocks[index] = data;
    if (++m_received == m_blocks.size())
        finish(generation);
}

void SweepDevice::fail(const QString& error) {
    ++m_generation;
    m_running = false;
    m_blocks.clear();
    qCWarning(lcSweep) << "sweep failed:" << error;
    emit failed(error);
}

void SweepDevice::finish(quint64 generation) {
    if (m_geolocation && !m_blocks.isEmpty()) {
        OptionMap gps;
        for (const nrxproto::GpsField& field : nrxproto::GPS_FIELD_TABLE) {
            const QString key = QString::fromLatin1(field.name);
            if (m_blocks.front().context_pkt.contains(key))
                gps.insert(key, m_blocks.front().context_pkt.value(key));
        }
        if (!gps.isEmpty())
            m_geolocation(gps);
        if (generation != m_generation)
            return;
    }
    const double points = (m_fstop - m_fstart) / m_rbw;
    const int n = std::isfinite(points) && points < MAX_SWEEP_POINTS
                      ? std::max(2, static_cast<int>(std::lround(points)) + 1)
                      : MAX_SWEEP_POINTS;
    const double fstart = m_fstart, fstop = m_fstop;
    const QVector<SweepStep> steps = m_steps;
    const QVector<CaptureData> blocks = m_blocks;
    m_blocks.clear();
    const QVector<QPair<double, double>> flat = m_device && m_device->is_flattening_enabled()
                                                    ? m_device->flattening_table()
                                                    : QVector<QPair<double, double>>();
    auto* watcher = new QFutureWatcher<QVector<double>>(this);
    QObject::connect(watcher, &QFutureWatcher<QVector<double>>::finished, this,
                     [this, watcher, generation, fstart, fstop] {
                         watcher->deleteLater();
                         if (generation != m_generation)
                             return;
                         m_running = false;
                         const QVector<double> power = watcher->result();
                         qCDebug(lcSweep) << "sweep done:" << power.size() << "points in"
                                          << m_clock.elapsed() << "ms";
                         if (m_callback)
                             m_callback(fstart, fstop, power);
                     });
    const resolution::Detector detector = m_detector;
    watcher->setFuture(QtConcurrent::run([n, fstart, fstop, steps, blocks, flat, detector] {
        return assemble_sweep(steps, blocks, fstart, fstop, n, flat, detector);
    }));
}

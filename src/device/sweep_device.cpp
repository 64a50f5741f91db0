#include "device/sweep_device.h"

#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/nrx.h"
#include "device/protocol.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QtConcurrent>

#include <cmath>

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

// One step's bins stitched into the output: every output point takes the highest bin within its
// own width, so a tone keeps its level whatever the ratio of bin and point spacing.
void stitch(const QVector<double>& bins, double f0, double df, const SweepStep& step, bool last,
            double fstart, double dx, QVector<double>& out) {
    const int n = out.size();
    if (bins.isEmpty() || n == 0 || !(dx > 0.0) || !std::isfinite(dx))
        return;
    int i0 = std::max(0, ceil_int((step.fstart - fstart) / dx - 1e-9));
    int i1 = last ? n - 1 : ceil_int((step.fstop - fstart) / dx - 1e-9) - 1;
    i1 = std::min(i1, n - 1);
    const int m = bins.size();
    const double* b = bins.constData();
    double* o = out.data();
    // Points narrower than two bins hold at most two: both are read whether or not they differ,
    // which spares the branch on their number that a run of such points mispredicts.
    const bool narrow = dx < 2 * df;
    for (int i = i0; i <= i1; ++i) {
        const double f = fstart + i * dx;
        const int lo = std::max(ceil_int((f - dx / 2 - f0) / df), 0);
        const int hi = std::min(floor_int((f + dx / 2 - f0) / df), m - 1);
        // A point beyond the block's spectrum by more than half a bin has no reading there; the
        // nearest edge bin would only be repeated across it.
        const double x = (f - f0) / df;
        if (!(x >= -0.5 && x <= m - 0.5))
            continue;
        double v;
        if (narrow || hi < lo) {
            // Nearest bin (halves away from zero) when the point's width holds none.
            const int near = std::clamp(x >= 0 ? floor_int(x + 0.5) : ceil_int(x - 0.5), 0, m - 1);
            const bool none = hi < lo;
            const double a = b[none ? near : lo], c = b[none ? near : hi];
            v = std::max(a, c);
        } else {
            v = b[lo];
            for (int k = lo + 1; k <= hi; ++k)
                v = std::max(v, b[k]);
        }
        o[i] = v;
    }
}

} // namespace

QString block_mismatch(const SweepStep& step, const CaptureData& block) {
    const int n = block.data_pkt.sample_count();
    int size = 1;
    while (size * 2 <= n)
        size *= 2;
    const int bins = n < 2 ? 0 : block.data_pkt.is_iq() ? size : size / 2;
    const auto [f0, f1] = spectrum_span(block.context_pkt, bins);
    const double df = bins > 1 ? (f1 - f0) / (bins - 1) : 0.0;
    if (!(df > 0.0) || !std::isfinite(f0) || !std::isfinite(f1))
        return QString("the block for %1 Hz has no frequency axis").arg(step.freq, 0, 'f', 0);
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
                               const QVector<QPair<double, double>>& flattening) {
    const int n = std::max(points, 2);
    QVector<double> out(n, -200.0);
    const double dx = (fstop - fstart) / (n - 1);
    QVector<double> bins;
    const int count = static_cast<int>(std::min(steps.size(), blocks.size()));
    for (int s = 0; s < count; ++s) {
        const CaptureData& d = blocks[s];
        const double nanref = std::numeric_limits<double>::quiet_NaN();
        compute_power(d.data_pkt, d.context_pkt, nanref, flattening, false, false, bins);
        const auto [f0, f1] = spectrum_span(d.context_pkt, bins.size());
        const double df = bins.size() > 1 ? (f1 - f0) / (bins.size() - 1) : 0.0;
        if (!(df > 0.0) || !std::isfinite(df) || !std::isfinite(f0))
            continue; // a block without a frequency axis covers nothing
        stitch(bins, f0, df, steps[s], s == count - 1, fstart, dx, out);
    }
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
    const int n = std::max(2, static_cast<int>(std::lround((m_fstop - m_fstart) / m_rbw)) + 1);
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
    watcher->setFuture(QtConcurrent::run([n, fstart, fstop, steps, blocks, flat] {
        return assemble_sweep(steps, blocks, fstart, fstop, n, flat);
    }));
}

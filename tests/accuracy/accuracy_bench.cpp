#include "accuracy_bench.h"

#include "core/auto_mode.h"
#include "core/state.h"

namespace {

constexpr int WAIT_MS = 20000;

SimulatorOptions options_for(const Scene& scene) {
    SimulatorOptions o;
    o.scene = scene;
    return o;
}

} // namespace

int Spectrum::peak_near(double f, double width) const {
    int best = -1;
    for (int i = 0; i < freq.size(); ++i)
        if (std::abs(freq[i] - f) <= width && (best < 0 || power[i] > power[best]))
            best = i;
    return best;
}

Scene clean_scene() {
    Scene s;
    s.ripple_db = 0.0;
    s.iq_dc_offset_dbfs = -400.0;
    return s;
}

AccuracyBench::AccuracyBench(const Scene& scene) : sim(options_for(scene)) {
    QObject::connect(&c, &SpecAController::capture_receive, &c,
                     [this](const SpecAStatePtr&, const QVector<double>& freq, const DataPacket*,
                            const QVector<double>& power, const UsableBins*, const QVariant&) {
                         last.freq = freq;
                         last.power = power;
                         ++captures;
                     });
}

namespace {
std::unique_ptr<AccuracyBench>& kept() {
    static std::unique_ptr<AccuracyBench> bench;
    return bench;
}
} // namespace

AccuracyBench* AccuracyBench::shared(const Scene& scene) {
    if (!kept()) {
        kept() = std::make_unique<AccuracyBench>(scene);
        if (!kept()->attach()) {
            kept().reset();
            return nullptr;
        }
    }
    AccuracyBench* bench = kept().get();
    bench->sim.scene() = scene;
    bench->c.apply_app_options({{"measurement_mode", QString("Analyzer")}});
    return bench;
}

void AccuracyBench::release() {
    kept().reset();
}

AccuracyBench::~AccuracyBench() {
    c.set_pause_capture_mode();
}

bool AccuracyBench::attach() {
    dev = connect_to_simulator(sim, WAIT_MS);
    if (!dev)
        return false;
    c.set_device(dev);
    // The preset's own captures go by; then the loop is stopped and every reading asked for.
    const int before = captures;
    if (!QTest::qWaitFor([&] { return captures > before; }, WAIT_MS))
        return false;
    c.set_pause_capture_mode();
    // The automatic mode's first decision only records what is in force; a wide view makes it,
    // so that every view after this one switches the mode it needs.
    c.apply_settings({{"center", 2.4e9}, {"span", 100e6}, {"fstart", 2.35e9}, {"fstop", 2.45e9}});
    return QTest::qWaitFor([&] { return !c.capture_in_flight(); }, WAIT_MS);
}

void AccuracyBench::view(double start, double stop, double rbw, const QString& detector,
                         int attenuation) {
    const double span = stop - start;
    c.apply_settings({{"center", start + span / 2},
                      {"span", span},
                      {"fstart", start},
                      {"fstop", stop},
                      {"rbw_auto", false}});
    c.apply_device_settings({{"freq", start + span / 2}, {"attenuator", qlonglong(attenuation)}});
    c.apply_settings({{"rbw", rbw}});
    c.apply_plot_options({{"detector", detector}});
    // The automatic mode switches a moment later, to the mode and decimation it chose.
    const std::optional<AutoMode::Modes> modes = c.automode()->get_auto_modes();
    if (modes)
        (void)QTest::qWaitFor(
            [&] {
                return c.state()->capturemode() == modes->capturemode &&
                       c.state()->get_decimation() == modes->decimation &&
                       c.state()->rfe_mode() == modes->rfemode;
            },
            WAIT_MS);
}

bool AccuracyBench::single(Spectrum* out) {
    if (!QTest::qWaitFor([&] { return !c.capture_in_flight(); }, WAIT_MS))
        return false;
    // A capture already asked for under the old settings would still arrive: the second one
    // after the settings is the first wholly under them.
    for (int round = 0; round < 2; ++round) {
        const int before = captures;
        c.start_capture(true);
        if (!QTest::qWaitFor([&] { return captures > before && !c.capture_in_flight(); }, WAIT_MS))
            return false;
    }
    *out = last;
    return !out->freq.isEmpty() && out->freq.size() == out->power.size();
}

QString AccuracyBench::mode() const {
    return QStringLiteral("%1, decimation %2, RBW %3 Hz")
        .arg(c.state()->capturemode())
        .arg(c.state()->get_decimation())
        .arg(c.state()->rbw());
}

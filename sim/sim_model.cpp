#include "sim_model.h"

#include <algorithm>

namespace {
// Instantaneous bandwidth of each front-end mode, Hz: real sampling at twice it.
constexpr double SH_BANDWIDTH = 100e6;
constexpr double HDR_BANDWIDTH = 250e3;
constexpr double DD_BANDWIDTH = 50e6;
} // namespace

double SimModel::min_tunable(const QString& mode) const {
    if (mode == "SH" || mode == "HDR")
        return 50e6;
    return 0.0;
}

double SimModel::max_tunable(const QString& mode) const {
    if (mode == "SH" || mode == "HDR")
        return 8e9;
    if (mode == "DD")
        return 50e6;
    return 0.0;
}

SimModel sim_model(const QString& name) {
    SimModel m;
    m.name = name.trimmed().toUpper();
    m.attenuator_steps = {"0", "10", "20", "30"};
    m.pll_references = {"INT", "EXT"};
    if (m.name.startsWith("Q7300X")) {
        m.gps = true;
        // GNSS disciplining needs the GPS receiver.
        m.pll_references << "GNSS";
    }
    return m;
}

SimGeometry sim_geometry(const QString& mode, int decimation) {
    using nrxproto::StreamId;
    SimGeometry g;
    decimation = std::max(1, decimation);
    if (mode == "HDR") {
        g.sample_rate = 2.0 * HDR_BANDWIDTH;
        g.bandwidth = HDR_BANDWIDTH;
        g.stream = StreamId::I24;
    } else if (mode == "DD") {
        g.sample_rate = 2.0 * DD_BANDWIDTH;
        g.bandwidth = DD_BANDWIDTH;
        // Direct digitisation starts at 0 Hz; only the anti-alias roll-off at the top is lost.
        g.usable_start = 0.0;
        g.usable_stop = 0.96;
    } else if (decimation == 1) {
        g.sample_rate = 2.0 * SH_BANDWIDTH;
        g.bandwidth = SH_BANDWIDTH;
    } else {
        g.sample_rate = double(nrxproto::ADC_RATE_HZ) / decimation;
        g.bandwidth = g.sample_rate;
        g.iq = true;
        g.stream = StreamId::I14Q14;
    }
    return g;
}

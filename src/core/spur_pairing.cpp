#include "core/spur_pairing.h"

#include "core/util.h"

#include <cstdlib>

namespace {
// Only one request is ever outstanding besides the one being processed; anything beyond that is
// a request whose result never came and must not shift the pairing for good.
constexpr std::size_t MAX_IN_FLIGHT = 2;
} // namespace

bool SpurPairing::next_shifted(bool mitigation) const {
    if (!mitigation)
        return false;
    if (!m_in_flight.empty())
        return !m_in_flight.back();
    return !m_has_kept;
}

void SpurPairing::requested(bool shifted) {
    m_in_flight.push_back(shifted);
    while (m_in_flight.size() > MAX_IN_FLIGHT)
        m_in_flight.pop_front();
}

void SpurPairing::dropped() {
    if (!m_in_flight.empty())
        m_in_flight.pop_front();
}

std::optional<QVector<double>> SpurPairing::result(const QVector<double>& spectrum,
                                                   const Params& params) {
    bool shifted = false;
    if (!m_in_flight.empty()) {
        shifted = m_in_flight.front();
        m_in_flight.pop_front();
    }
    if (!params.mitigation) {
        m_kept.clear();
        m_has_kept = false;
        return spectrum;
    }
    // Another window length means another window: the kept capture cannot be compared.
    if (m_has_kept && std::abs(m_kept.size() - spectrum.size()) > params.points) {
        m_kept.clear();
        m_has_kept = false;
    }
    if (shifted) {
        m_kept = spectrum;
        m_has_kept = true;
        return std::nullopt;
    }
    // Comparing two unshifted captures would take real signals for spurs.
    if (!m_has_kept)
        return std::nullopt;
    QVector<double> mitigated =
        spur_mitigate(spectrum, m_kept, params.rbw, params.shift, params.spur_bw, params.threshold);
    m_kept.clear();
    m_has_kept = false;
    return mitigated;
}

void SpurPairing::reset() {
    m_in_flight.clear();
    m_kept.clear();
    m_has_kept = false;
}

#pragma once
// SpurPairing: which capture of a spur-mitigation pair a request is, and what each result turns
// into. A pair is a capture tuned by the spur shift followed by one at the nominal tuning; the
// nominal one is compared with the kept shifted one and only that comparison is shown. Sweeps and
// block captures share it. Pure bookkeeping: no device, no timers; GUI thread (like its owner).

#include <QVector>

#include <deque>
#include <optional>

class SpurPairing {
public:
    // What a result is compared with: the tuning shift (Hz), the length difference still taken
    // as the same window (bins), the bin width (Hz) and the spur window and threshold.
    struct Params {
        bool mitigation = false;
        double shift = 0.0;
        int points = 0;
        double rbw = 0.0;
        double spur_bw = 0.0;
        double threshold = 0.0;
    };

    // Whether the next request should be tuned by the shift. Requests alternate while mitigation
    // is on, counting the ones still in flight (a sweep asks for the next before the current one
    // is processed), so every pair opens with its shifted member.
    bool next_shifted(bool mitigation) const;
    // A request went out (refused requests never count).
    void requested(bool shifted);
    // The oldest request in flight ended without a result.
    void dropped();
    // The result of the oldest request in flight: the spectrum to show, or nothing while a pair
    // is incomplete. A result nobody asked for counts as an unshifted one.
    std::optional<QVector<double>> result(const QVector<double>& spectrum, const Params& params);
    // A shifted capture is kept and waits for its nominal partner.
    bool awaiting_partner() const { return m_has_kept; }
    // Forgets everything (another source was attached).
    void reset();

private:
    std::deque<bool> m_in_flight; // oldest first; true: shifted
    QVector<double> m_kept;
    bool m_has_kept = false;
};

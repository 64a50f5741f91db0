#pragma once
// Tuning rules of the demodulator: the frequency an operator types, the tuning steps and the
// snapping to them, the mode a band starts in and the modes the operator chose per band.
// Pure functions, any thread; BandModes: one thread at a time.

#include "demod_chain.h"

#include <QMap>
#include <QString>

#include <vector>

namespace demod {

// A frequency typed into the entry: with a unit ("145.5M", "145.5 MHz", "9k", "145500000 Hz")
// as nrx-cli takes it, a bare number in MHz (the unit the entry shows). False when not a finite,
// non-negative frequency.
bool parse_entry_frequency(const QString& text, double* hz);
// The entry's text for a frequency: MHz with 1 Hz resolution ("145.500000 MHz").
QString frequency_text(double hz);

// The tuning steps offered (Hz), finest first, and the one a mode starts with.
const std::vector<double>& tuning_steps();
double default_step(Mode mode);
// The nearest multiple of step; `steps` whole steps on from hz, landing on the step's grid.
double snap_to_step(double hz, double step);
double step_from(double hz, double step, int steps);

// The bands the mode is chosen for: broadcast FM (87.5-108 MHz), the air band (118-137 MHz)
// and everything else.
enum class Band { BroadcastFm, Air, Other };
Band band_of(double hz);
QString band_key(Band band);
// The mode a band opens in when the operator has not chosen one there.
Mode band_default_mode(Band band);

// The modes the operator chose, per band, kept in an INI file (the settings folder's
// "demodulator.ini") so that they hold from one run to the next.
class BandModes {
public:
    // An empty path keeps the choices in memory only.
    explicit BandModes(QString path = QString());
    // The operator's choice for the band, else the band's default.
    Mode mode_for(double hz) const;
    void remember(double hz, Mode mode);

private:
    QString m_path;
    QMap<QString, QString> m_chosen; // band key -> mode name
};

} // namespace demod

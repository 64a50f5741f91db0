#pragma once
// Peak search on a power spectrum: the strongest points that stand out from their surroundings
// by an excursion, as an operator's quick look at what an analyzer sees. Pure, any thread.

#include <QVector>

struct SpectrumPeak {
    int index = 0;      // point in the spectrum
    double freq = 0.0;  // Hz
    double level = 0.0; // dBm
};

// The `count` strongest peaks of `power` (evenly spaced points from fstart to fstop, Hz),
// strongest first. A point is a peak when, on each side, the spectrum falls by at least
// excursion_db before it rises above the point again; a side that reaches the end of the spectrum
// without rising above the point needs no fall, so a signal at the edge is not lost (nor is the
// strongest point). Points that are not finite are never peaks.
QVector<SpectrumPeak> find_peaks(const QVector<double>& power, double fstart, double fstop,
                                 int count, double excursion_db = 6.0);

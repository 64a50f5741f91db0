#pragma once
// ZeroSpanHistory: what trace 0 shows in zero-span mode: the peak power (dBm) at the middle of each
// block capture's spectrum against the block's time stamp (s), over a sliding window of the plot
// option time_span seconds. Plain data, GUI thread.

#include "device/data_packet.h"

#include <QVector>

class ZeroSpanHistory {
public:
    // Bins around the middle of a spectrum whose maximum is the point's power.
    static constexpr int CENTRE_BINS = 10;

    // Maximum of the bins n/2 - 5 .. n/2 + 4 (n/2 rounded down) of a spectrum of n bins, taken over
    // those that exist when the spectrum is shorter; NaN for an empty spectrum.
    static double centre_peak(const QVector<double>& power);
    // A time stamp in seconds: whole seconds plus picoseconds (5 s and 250 ps give
    // 5.000000000250).
    static double packet_time(qint64 tsi, qint64 tsf);

    // Adds one capture's point. When the newest point is more than time_span seconds after the
    // oldest, the oldest goes (one per capture, so a shortened window shrinks gradually). A time
    // stamp before the newest point's means a new time base, and the history starts over. False,
    // with nothing changed, for an empty spectrum.
    bool add(const QVector<double>& power, const DataPacket& packet, double time_span);
    void clear();

    // Peak powers, dBm, oldest first.
    const QVector<double>& power() const { return m_power; }
    // Time stamps, s, oldest first.
    const QVector<double>& time() const { return m_time; }
    // Seconds since the oldest point, one per point: the curve's x values.
    const QVector<double>& elapsed() const { return m_elapsed; }

private:
    QVector<double> m_power;
    QVector<double> m_time;
    QVector<double> m_elapsed;
};

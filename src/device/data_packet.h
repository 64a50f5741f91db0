#pragma once
// One block of IF samples as the analyzer delivered it, and a block capture's result (samples
// plus context). Samples are raw ADC counts; the context map carries reference level (dBm),
// tuning and sample rate (Hz) and, on GPS models, the position. Plain data, any thread.

#include "core/types/ordered_map.h"
#include "device/data_formats.h"

#include <QMetaType>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>
#include <limits>

struct DataPacket {
    QString stream_id;       // one of the VRT_IFDATA_* identifiers; empty: no packet
    qint64 tsi = 0;          // time stamp, whole seconds (UTC)
    qint64 tsf = 0;          // time stamp, picoseconds within the second
    QVector<qint32> samples; // real: one value per sample; I/Q: I and Q interleaved
    // I/Q blocks are tuned this far (Hz) above their nominal centre so that the analyzer's LO
    // leakage is not at the centre; compute_fft moves the spectrum back by it. The samples stay
    // as captured.
    double lo_offset = 0.0;
    // What the block's context said about it, kept with the samples so that a consumer of the
    // packet alone (the time-domain view) knows how it was taken.
    double sample_rate = 0.0;                                   // Hz; 0: not known
    double reflevel = std::numeric_limits<double>::quiet_NaN(); // dBm at full scale; NaN: not known

    bool is_iq() const { return stream_id == VRT_IFDATA_I14Q14; }
    bool isEmpty() const { return samples.isEmpty(); }
    // Number of samples (an I/Q pair counts once).
    int sample_count() const { return is_iq() ? samples.size() / 2 : samples.size(); }
    // Full-scale count of the format: the value a 0 dBFS sine peaks at.
    double full_scale() const { return stream_id == VRT_IFDATA_I24 ? 8388608.0 : 8192.0; }
};

// A block capture's result: the packet and its context. `present` is false for an absent result
// (a capture that was cancelled or failed), which the caller treats as "no data".
struct CaptureData {
    DataPacket data_pkt;
    OptionMap context_pkt;
    bool present = false;
};

// Usable parts of a spectrum as (first bin, bin count) pairs, ascending.
using UsableBins = QVector<QPair<int, int>>;

Q_DECLARE_METATYPE(DataPacket)
Q_DECLARE_METATYPE(CaptureData)

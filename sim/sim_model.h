#pragma once
// The simulated analyzer's own data sheet: what each model accepts and how its front-end modes
// sample. Written from the analyzer's side of the wire (docs/protocol.md), so that a fault in the
// client's idea of the models cannot hide in the simulator too. Plain data, any thread.

#include "device/protocol.h"

#include <QString>
#include <QStringList>

struct SimModel {
    QString name;                    // "Q7100X" or "Q7300X"
    bool gps = false;                // carries GPS fields in its contexts
    QStringList pll_references;      // reference clock sources it accepts
    QStringList attenuator_steps;    // attenuations (dB, as texts) it accepts
    double saturation_level = -10.0; // dBm at the ADC that reads full scale, 0 dB attenuation
    int min_decimation = 4;          // smallest decimation of the I/Q path (SH)
    // Tuning limits per front-end mode, Hz.
    double min_tunable(const QString& mode) const;
    double max_tunable(const QString& mode) const;
};
// The data sheet of a model name; an unknown name gets the family's common sheet.
SimModel sim_model(const QString& name);

// How a front-end mode and decimation sample: what the block's context announces.
struct SimGeometry {
    double sample_rate = 0.0; // Hz
    double bandwidth = 0.0;   // width of the spectrum the samples carry, Hz
    bool iq = false;          // complex samples (else real)
    nrxproto::StreamId stream = nrxproto::StreamId::I14;
    double usable_start = 0.1; // usable part of the spectrum, fractions of its width
    double usable_stop = 0.9;
    // Full scale of the sample words, counts.
    double full_scale() const { return stream == nrxproto::StreamId::I24 ? 8388608.0 : 8192.0; }
};
SimGeometry sim_geometry(const QString& mode, int decimation);

#pragma once
// Synthesis of the analyzer's samples: the scene's signals at the input, the receiver's noise,
// its spurs, front-end gain ripple, I/Q DC offset and the ADC's quantisation and clipping, as the
// words one block (or one piece of a stream) carries. Pure functions of their arguments and the
// random state they are given; any thread.

#include "scene.h"

#include <QString>
#include <QVector>

// One synthesised block: ADC counts (I/Q interleaved for I/Q) plus its reference level.
struct SimBlock {
    QVector<qint32> samples;
    double reflevel = 0.0; // dBm of a full-scale sine
    bool overrange = false;
};

// The front end's state at the analyzer's current settings.
struct FrontEnd {
    double reflevel = 0.0;     // dBm that reads full scale at the ADC
    double noise_figure = 0.0; // dB, attenuation and gain block included
};

// The receiver's noise by where it arises, as power densities relative to a full-scale sine per
// hertz (linear): the analog front end (shaped by its gain ripple), the converter's own noise,
// its quantisation and, for I/Q, the rounding of the decimator's output words. Together they make
// kTB + the front end's noise figure (which is the whole receiver's, converter included); where a
// stated figure is lower than the converter allows, the converter counts as quieter, down to its
// quantisation, which nothing can beat.
struct NoiseBudget {
    double analog = 0.0;
    double converter = 0.0;
    double adc_quantisation = 0.0;
    double output_quantisation = 0.0;
    double total() const { return analog + converter + adc_quantisation + output_quantisation; }
};
NoiseBudget noise_budget(const FrontEnd& front_end, const QString& mode, int decimation);
// Power gain of the decimator's output words over the converter's (1 for real samples): what
// the decimation's processing gain takes from the noise, given back so that the noise still
// spans half a count of the words and their rounding neither masks nor distorts it.
double decimator_gain(const FrontEnd& front_end, const QString& mode, int decimation);
// dBm of a full-scale sine in the words of a mode and decimation.
double output_reflevel(const FrontEnd& front_end, const QString& mode, int decimation);

// Synthesises n samples in front-end mode `mode` tuned to freq (Hz) at `decimation`, at time t
// (s since the epoch). first_sample >= 0 asks for a piece of a gap-free stream: every signal then
// continues the phase it had at the end of the piece before (sample first_sample - 1); otherwise
// each block starts its signals at random phases, as separate captures of a real analyzer do.
SimBlock synthesize_block(const Scene& scene, const FrontEnd& front_end, const QString& mode,
                          double freq, int n, int decimation, double t, qint64 first_sample,
                          quint64& rng_state);

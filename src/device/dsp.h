#pragma once
// Spectrum computations on captured blocks: power spectra in dBm calibrated by the reference
// level, trimming to the usable band, channel power, occupied bandwidth and calibrated time
// samples. Reentrant: any thread (FFT plans are shared and made under a lock).

#include "core/types/ordered_map.h"
#include "device/data_packet.h"

#include <QVector>

#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>

class NRX;

// Power spectrum (dBm, one value per bin, ascending frequency) of a block. Real blocks give half
// the block size in bins, I/Q blocks the block size. ref is the reference level (dBm at 0 dBFS);
// NaN takes the context's reflevel. The flattening correction of device is applied when enabled
// (device may be null). iq_correction_wideband removes the DC offset of I/Q blocks, correct_phase
// balances I and Q. decimation is accepted for the caller's bookkeeping; the packet's context
// already describes the block.
QVector<double> compute_fft(NRX* device, const DataPacket& data_pkt, const OptionMap& context_pkt,
                            bool iq_correction_wideband = false, bool correct_phase = false,
                            int decimation = 1,
                            double ref = std::numeric_limits<double>::quiet_NaN());

// The same into a caller's buffer, with the flattening given as (Hz, dB) table (may be empty).
// Only bins [first_bin, end_bin) are computed (end_bin < 0: to the last); out still holds one
// value per bin, the others unspecified. Used by the sweep worker, which needs the usable bins
// of each block only.
void compute_power(const DataPacket& data_pkt, const OptionMap& context_pkt, double ref,
                   const QVector<QPair<double, double>>& flattening, bool iq_correction_wideband,
                   bool correct_phase, QVector<double>& out, int first_bin = 0, int end_bin = -1);

// Number of bins compute_power gives for a block (0 for fewer than two samples).
int spectrum_bins(const DataPacket& data_pkt);

// First and last bin frequency (Hz) of the spectrum compute_fft gives for a block's context.
std::pair<double, double> spectrum_span(const OptionMap& context_pkt, int bins);

struct TrimResult {
    QVector<double> power;
    UsableBins usable_bins;
    double fstart = 0.0;
    double fstop = 0.0;
};
// The usable part of a spectrum from fstart to fstop (first and last bin, Hz).
TrimResult trim_to_usable_fstart_fstop(const QVector<double>& power, const UsableBins& usable_bins,
                                       double fstart, double fstop);

// Total power (dBm) of a slice of a power spectrum (dBm per point). Each point reads the power
// within the resolution filter's noise bandwidth around it; points lie point_spacing apart, so
// the band's power is their sum times point_spacing / noise_bandwidth (both Hz). Without the
// two, the points are taken as the bins of a block transformed at its own length. Points without
// a reading add nothing; an empty slice or one without power gives -inf.
double calculate_channel_power(const QVector<double>& power);
double calculate_channel_power(const QVector<double>& power, double point_spacing,
                               double noise_bandwidth);

struct OccupiedBandwidth {
    double bandwidth = 0.0; // Hz
    double start = 0.0;     // fraction of the span
    double stop = 0.0;      // fraction of the span
};
// The band holding `percent` % of the total power, centred in power (equal tails).
OccupiedBandwidth calculate_occupied_bw(const QVector<double>& power, double span, double percent);

// Time samples in volts (50 ohm) of a block; complex for I/Q blocks (imaginary part 0 for real
// blocks). power is the spectrum the caller computed (unused; kept for the caller's symmetry);
// ref is the reference level in dBm, NaN: 0 dBFS = 0 dBm.
QVector<std::complex<double>> calibrate_time_domain(const QVector<double>& power,
                                                    const DataPacket& data_pkt, double ref = 0.0);

// Linear powers (relative to 1 mW) of n values in dBm; NaN, infinities and values beyond
// +-3000 dB give 0. Vectorised.
void powers_from_db(const double* db, int n, double* linear);

// Fast 10*log10 for positive values, accurate to about 0.001 dB; -inf for 0.
double fast_db(double linear_power);

// Spectra read no lower than this power (-300 dB below the reference): zero and denormal powers
// land on it.
constexpr float POWER_FLOOR = 1e-30f;

// 10*log10(max(power, POWER_FLOOR)) within 0.001 dB over the whole float range. Branch-free, so a
// loop over a spectrum vectorises.
inline float fast_power_db(float power) {
    // The floor is taken on the bit patterns: for positive floats they order like the numbers,
    // negative ones read as negative integers, and an integer maximum keeps the loop branch-free.
    constexpr std::int32_t FLOOR_BITS = 0x0DA24260; // POWER_FLOOR's bits
    std::int32_t ibits;
    std::memcpy(&ibits, &power, sizeof ibits);
    ibits = ibits > FLOOR_BITS ? ibits : FLOOR_BITS;
    std::uint32_t bits = static_cast<std::uint32_t>(ibits);
    // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); ln(m) from a polynomial in m - 1 fitted over
    // that interval (near-minimax, by reweighted least squares), within 0.0004 dB, without a
    // division.
    const std::int32_t e = static_cast<std::int32_t>(bits - 0x3F3504F3u) >> 23;
    bits -= static_cast<std::uint32_t>(e) << 23;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    const float x = m - 1.0f;
    const float ln_m =
        x * (0.999352328f + x * (-0.502465276f + x * (0.358710175f + x * -0.228481911f)));
    constexpr float DB_PER_LN = 4.342944819f;     // 10 / ln(10)
    constexpr float DB_PER_OCTAVE = 3.010299957f; // 10 * log10(2)
    return DB_PER_LN * ln_m + DB_PER_OCTAVE * static_cast<float>(e);
}

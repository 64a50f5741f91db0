#pragma once
// What "RBW" means here and how it maps onto a block: the resolution bandwidth is the -3 dB width
// of the resolution filter (the window's main lobe). A block of L samples at rate fs windowed
// with the flat-top window has a -3 dB width of WINDOW_3DB_BINS * fs / L and a noise bandwidth of
// WINDOW_NOISE_BINS * fs / L; its transform is zero-padded to the next power of two, so bins lie
// closer than fs / L. Every conversion between RBW, block length, bin width and noise bandwidth
// lives here. Frequencies in Hz. Pure, any thread.

#include <QString>
#include <QStringList>

#include <optional>

namespace resolution {

// Widths of the flat-top window in bins of fs / L: its -3 dB width and its equivalent noise
// bandwidth (sum of w^2 times L over the square of the sum of w).
double window_3db_bins();
double window_noise_bins();

// Samples a block needs so that its -3 dB width is rbw: the nearest whole number, within
// [min_samples, max_samples]. A non-positive rate or RBW gives `fallback`.
int samples_for_rbw(double sample_rate, double rbw, int min_samples, int max_samples,
                    int fallback = 4096);
// The -3 dB width and noise bandwidth of a block of `samples` samples at sample_rate.
double rbw_of_block(double sample_rate, int samples);
double noise_bandwidth_of_block(double sample_rate, int samples);
// The noise bandwidth of a resolution filter whose -3 dB width is rbw.
double noise_bandwidth(double rbw);
// Transform size of a block: the smallest power of two at least `samples` (1 for none).
int fft_size(int samples);

// How one display point is made from the bins it stands for: the highest bin (peak), the mean
// of their powers (average, an RMS detector) or the bin at the point's own frequency (sample).
enum class Detector { Peak, Average, Sample };
// The names shown and stored ("Peak", "Average", "Sample"), in that order.
const QStringList& detector_names();
QString detector_name(Detector detector);
// The detector a name stands for (case-insensitive, surrounding blanks ignored); nothing for any
// other text.
std::optional<Detector> detector_from_name(const QString& name);

} // namespace resolution

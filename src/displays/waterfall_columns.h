#pragma once
// WaterfallColumns: which bins each pixel column of the waterfall image shows, so that a
// frequency lands on the very pixel column where the spectrum plot above draws it. The spectrum
// maps f to (f - lower) / (upper - lower) * width pixels; its curve draws a pixel's worth of
// dense bins in the pixel they fall in and sparse bins at their nearest pixel. A pixel column
// shows the largest power of the bins that land on it (a narrow tone survives any reduction),
// or, where bins lie further apart than a pixel, the bin nearest to its frequency.
// Pixels beyond the bins (half a bin past the outer ones) show no data. Frequencies in Hz. Any
// thread (a plain value).

#include <QVector>

#include <vector>

class WaterfallColumns {
public:
    // More bins than this in one pixel: the spectrum draws them as that pixel's extremes.
    static constexpr int DENSE_BINS = 4;

    WaterfallColumns() = default;
    // x: the bins' frequencies; [lower, upper]: the frequencies at the image's left edge and one
    // pixel past its right edge. When x does not rise or the range is empty, bins are spread
    // evenly over the width by their index (bin 0 at the left edge, the last at the right).
    // bins_per_value: capture bins behind each value (a reduced row's group size), which is how
    // dense the spectrum's own curve is.
    WaterfallColumns(const QVector<double>& x, double lower, double upper, int width,
                     int bins_per_value = 1);

    int width() const { return static_cast<int>(m_begin.size()); }
    int bins() const { return m_bins; }
    // Bins [begin, end) of pixel column px; begin == end for no data.
    int begin(int px) const { return m_begin[static_cast<size_t>(px)]; }
    int end(int px) const { return m_end[static_cast<size_t>(px)]; }
    // One value per pixel column from a row of bins() values (-inf for no data).
    void reduce(const double* values, double* out) const;
    // Whether this map was built from the same inputs.
    bool built_from(const QVector<double>& x, double lower, double upper, int width,
                    int bins_per_value) const;

    // The pixel column (relative to the left edge, not clamped) where the spectrum draws f.
    static int pixel_of(double f, double lower, double upper, int width);

private:
    std::vector<int> m_begin;
    std::vector<int> m_end;
    int m_bins = 0;
    QVector<double> m_x;
    double m_lower = 0;
    double m_upper = 0;
    int m_bins_per_value = 1;
};

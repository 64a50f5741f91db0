#pragma once
// IqView: the time-domain view of block captures: I (green) and Q (red) in volts against seconds
// from the block's first sample, on a plot of its own. Real blocks show on the I curve alone.
// GUI thread only.

#include "device/data_packet.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <complex>
#include <optional>

class QCustomPlot;
class QCPGraph;
class QWidget;
struct DeviceProperties;

class IqView : public QObject {
    Q_OBJECT
public:
    // Power-on voltage range, V.
    static constexpr double YMIN = -1;
    static constexpr double YMAX = 1;
    // Pixels.
    static constexpr int MINIMUM_HEIGHT = 200;
    // The automatic axis reaches this factor beyond the block's largest sample.
    static constexpr double AUTO_HEADROOM = 1.25;

    // The plot widget is a child of `parent`, hidden until its owner shows it.
    explicit IqView(QWidget* parent);

    QCustomPlot* widget() const { return m_plot; }
    QCPGraph* i_curve() const { return m_i; }
    QCPGraph* q_curve() const { return m_q; }
    // Whether the time axis still waits for the first block to set its range.
    bool time_range_pending() const { return m_time_range_pending; }

    // Shows one block: samples in volts (complex: I + jQ), taken at sample_rate Hz. The first
    // block sets the time axis to its duration; later ones leave the operator's view alone.
    void show_block(const QVector<std::complex<double>>& samples, bool complex_samples,
                    double sample_rate);
    // Voltage axis back to YMIN..YMAX, or to the hand-set scale.
    void center();
    // The voltage axis: nothing scales it to the signal (the largest |I| or |Q| of the block,
    // with AUTO_HEADROOM; it follows a signal that grows at once and one that falls below a
    // quarter of the axis), a value holds it at +-value volts.
    void set_scale(std::optional<double> volts);
    std::optional<double> scale() const { return m_scale; }

    // The rate (Hz) a block was taken at: the one its context announced, else the rate the
    // analyzer's front-end mode and decimation give (real blocks of "SH" are never decimated);
    // 0 when neither is known.
    static double block_sample_rate(const DataPacket& packet, const DeviceProperties* properties,
                                    const QString& rfe_mode, int decimation);

private:
    // Writes the curve in place when its length is unchanged, so that a steady stream of blocks
    // allocates nothing.
    static void set_curve(QCPGraph* graph, const QVector<std::complex<double>>& samples, bool imag,
                          double step);

    QCustomPlot* m_plot;
    QCPGraph* m_i;
    QCPGraph* m_q;
    bool m_time_range_pending = true;
    std::optional<double> m_scale;
    bool m_auto = true;
    bool m_fit_next = false;
};

/*
 * Plots captured blocks as voltage against time and looks after both axes. A block's rate comes
 * from block_sample_rate(), and show_block() turns it into a time step, fills the curves through
 * set_curve() and then adjusts the ranges. The voltage axis either follows the signal or stays at
 * the scale given to set_scale(); the time axis is set once, by the first block that has samples,
 * and is then left to the operator.
 */
#include "iq_view.h"

#include "device/capture_device.h"
#include "device/properties.h"
#include "widgets/colors.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

IqView::IqView(QWidget* parent) : QObject(parent), m_plot(new QCustomPlot(parent)) {
    m_plot->setObjectName(QStringLiteral("iq_window"));
    m_plot->setBackground(Qt::black);
    m_plot->axisRect()->setBackground(Qt::black);
    m_plot->yAxis->setLabel(QStringLiteral("Voltage (V)"));
    m_plot->xAxis->setLabel(QStringLiteral("Time (Seconds)"));
    for (QCPAxis* axis : {m_plot->xAxis, m_plot->yAxis}) {
        axis->setLabelColor(GREY_NUM);
        axis->setTickLabelColor(GREY_NUM);
        axis->setBasePen(QPen(GREY_NUM));
        axis->setTickPen(QPen(GREY_NUM));
        axis->setSubTickPen(QPen(GREY_NUM));
    }
    m_i = m_plot->addGraph();
    m_i->setName(QStringLiteral("I"));
    m_i->setPen(QPen(Qt::green));
    m_q = m_plot->addGraph();
    m_q->setName(QStringLiteral("Q"));
    m_q->setPen(QPen(Qt::red));
    // Antialiased polylines cost more than everything else in a live plot.
    m_i->setAntialiased(false);
    m_q->setAntialiased(false);
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Tall enough for a readable voltage axis when it shares the plot stack with the spectrum.
    m_plot->setMinimumHeight(MINIMUM_HEIGHT);
    m_plot->yAxis->setRange(YMIN, YMAX);
    m_plot->hide();
}

// In automatic mode this holds only until a block calls for another range: after a return to +-1
// V, a peak of 0.5 V leaves the axis alone, while 0.2 V shrinks it again.
void IqView::center() {
    if (m_scale)
        m_plot->yAxis->setRange(-*m_scale, *m_scale);
    else
        m_plot->yAxis->setRange(YMIN, YMAX);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// A zero, negative or non-finite value is refused and the present scale stays. The fit flag
// matters when a hand-set scale is dropped: with the axis at +-5 V and a peak of 2 V, neither the
// growing nor the shrinking test in show_block() would fire, and the flag is what brings the axis
// to +-2.5 V.
void IqView::set_scale(std::optional<double> volts) {
    if (volts && !(std::isfinite(*volts) && *volts > 0.0))
        return;
    // Back to automatic, the next block sets the axis whatever the hand-set one was.
    m_fit_next = !volts && !m_auto ? true : m_fit_next;
    m_auto = !volts;
    m_scale = volts;
    if (m_scale)
        m_plot->yAxis->setRange(-*m_scale, *m_scale);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

double IqView::block_sample_rate(const DataPacket& packet, const DeviceProperties* properties,
                                 const QString& rfe_mode, int decimation) {
    if (std::isfinite(packet.sample_rate) && packet.sample_rate > 0)
        return packet.sample_rate;
    // Zero stands for an unknown rate, and show_block() ignores a block that comes with it.
    if (!properties)
        return 0.0;
    if (!packet.is_iq() && rfe_mode == QLatin1String("SH"))
        decimation = 1;
    return capture_geometry(*properties, rfe_mode, decimation).sample_rate;
}

void IqView::set_curve(QCPGraph* graph, const QVector<std::complex<double>>& samples, bool imag,
                       double step) {
    QSharedPointer<QCPGraphDataContainer> data = graph->data();
    const int n = samples.size();
    const std::complex<double>* s = samples.constData();
    if (data->size() != n) {
        QVector<QCPGraphData> points(n);
        for (int i = 0; i < n; ++i)
            points[i] = {i * step, imag ? s[i].imag() : s[i].real()};
        // The keys rise with the index because step is positive, so the container is told they are
        // sorted and skips its own sort. The in-place loop below relies on the same order.
        data->set(points, true);
        return;
    }
    int i = 0;
    for (auto it = data->begin(); it != data->end(); ++it, ++i) {
        it->key = i * step;
        it->value = imag ? s[i].imag() : s[i].real();
    }
}

void IqView::show_block(const QVector<std::complex<double>>& samples, bool complex_samples,
                        double sample_rate) {
    // Written as a negated comparison so that NaN is caught too. The previous block stays on the
    // plot, and a pending time range keeps waiting.
    if (!(sample_rate > 0) || !std::isfinite(sample_rate))
        return;
    // Sample i was taken i / rate after the first; the block lasts count / rate.
    const double step = 1.0 / sample_rate;
    set_curve(m_i, samples, false, step);
    if (complex_samples)
        set_curve(m_q, samples, true, step);
    else
        m_q->data()->clear();
    if (m_auto && !samples.isEmpty()) {
        double peak = 0.0;
        for (const std::complex<double>& v : samples)
            peak = std::max({peak, std::abs(v.real()), complex_samples ? std::abs(v.imag()) : 0.0});
        // Read from the axis itself, so a range the operator dragged or zoomed to counts as well.
        // At +-1 V a peak of 1.2 V widens the axis to +-1.5 V.
        const double top = m_plot->yAxis->range().upper;
        // Growing at once, shrinking only when the signal has fallen well inside, so that a
        // steady signal does not make the axis twitch.
        if (peak > 0.0 && std::isfinite(peak) && (m_fit_next || peak > top || peak < top / 4.0)) {
            m_fit_next = false;
            const double half = peak * AUTO_HEADROOM;
            m_plot->yAxis->setRange(-half, half);
        }
    }
    // An empty block must not use up the one-time fit, as it would give the axis no width. 1000
    // samples at 1 MHz set it to 0..1 ms.
    if (m_time_range_pending && !samples.isEmpty()) {
        m_time_range_pending = false;
        m_plot->xAxis->setRange(0.0, samples.size() * step);
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

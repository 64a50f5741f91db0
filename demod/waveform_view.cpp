/*
 * Draws a block of samples as one line across the widget. set_samples keeps a copy and asks for a
 * repaint, and paintEvent later maps whatever is stored to pixels.
 */
#include "waveform_view.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace demod {

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 110);
}

void WaveformView::set_samples(const std::vector<float>& samples) {
    m_samples = samples;
    update();
}

void WaveformView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 22, 28));
    const QRect r = rect().adjusted(4, 4, -4, -4);
    p.setPen(QColor(60, 64, 74));
    p.drawLine(r.left(), r.center().y(), r.right(), r.center().y());
    const int n = static_cast<int>(m_samples.size());
    if (n < 2)
        return;
    QPainterPath path;
    for (int i = 0; i < n; ++i) {
        // The first sample lands on the left edge and the last at r.left() + r.width(); the return
        // for n < 2 keeps the divisor n - 1 above zero.
        const double x = r.left() + double(i) / (n - 1) * r.width();
        const double y = r.center().y() - std::clamp(m_samples[i], -1.0f, 1.0f) * r.height() / 2.0;
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    p.setPen(QPen(QColor(110, 220, 140), 1));
    p.drawPath(path);
}

} // namespace demod

/*
 * Draws a power trace over a frequency axis and turns mouse input into tuning requests. The
 * setters store their data and ask for a repaint; paintEvent draws whatever was stored last.
 * plot_rect, frequency_at and x_of share one pixel geometry, so a click reports the frequency
 * drawn under it. Clicks and wheel notches only emit signals: the channel marker moves when
 * set_channel is called.
 */
#include "spectrum_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace demod {

namespace {
constexpr int MARGIN_LEFT = 48;
constexpr int MARGIN_BOTTOM = 20;
constexpr int MARGIN = 6;
constexpr double RANGE_DB = 100.0;
} // namespace

SpectrumView::SpectrumView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 220);
    setCursor(Qt::CrossCursor);
    setToolTip(tr("Click to tune to a frequency"));
}

void SpectrumView::set_spectrum(const QVector<double>& power, double fstart, double fstop) {
    m_power = power;
    m_message.clear();
    m_fstart = fstart;
    // An empty or reversed band becomes 1 Hz wide, since x_of divides by the width.
    m_fstop = fstop > fstart ? fstop : fstart + 1.0;
    if (!power.isEmpty()) {
        const double peak = *std::max_element(power.begin(), power.end());
        // A top a little above the strongest signal, on a 10 dB grid, moving only when it must.
        const double want = std::ceil((peak + 5.0) / 10.0) * 10.0;
        // A stronger signal raises the top at once, but a weaker one must pull it down by more
        // than 20 dB, which keeps the scale from jumping. From a top of 0, a peak of -43 gives
        // -30, which is taken; a later peak of -63 gives -50, which is not below -50, so -30
        // stays.
        if (want > m_top || want < m_top - 20.0)
            m_top = want;
        m_bottom = m_top - RANGE_DB;
    }
    update();
}

void SpectrumView::clear_spectrum(double fstart, double fstop, const QString& message) {
    // The dBm range is left alone, so the labels keep the last scale.
    m_power.clear();
    m_fstart = fstart;
    m_fstop = fstop > fstart ? fstop : fstart + 1.0;
    m_message = message;
    update();
}

void SpectrumView::set_channel(double carrier, double low, double high) {
    m_carrier = carrier;
    m_low = low;
    m_high = high;
    update();
}

QRect SpectrumView::plot_rect() const {
    return QRect(MARGIN_LEFT, MARGIN, std::max(1, width() - MARGIN_LEFT - MARGIN),
                 std::max(1, height() - MARGIN - MARGIN_BOTTOM));
}

double SpectrumView::frequency_at(int x) const {
    const QRect r = plot_rect();
    // Positions outside the plot give the nearest band edge. Dividing by the width minus one puts
    // fstop on the last column: in a widget 480 pixels wide, x 48 is fstart and x 473 is fstop.
    const double t = std::clamp(double(x - r.left()) / std::max(1, r.width() - 1), 0.0, 1.0);
    return m_fstart + t * (m_fstop - m_fstart);
}

// Inverse of frequency_at to the nearest pixel, but not clamped: a frequency outside the band
// lands outside the plot.
int SpectrumView::x_of(double freq) const {
    const QRect r = plot_rect();
    return r.left() + static_cast<int>(
                          std::lround((freq - m_fstart) / (m_fstop - m_fstart) * (r.width() - 1)));
}

void SpectrumView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && plot_rect().contains(event->position().toPoint()))
        emit frequency_clicked(frequency_at(event->position().toPoint().x()));
    QWidget::mousePressEvent(event);
}

void SpectrumView::wheelEvent(QWheelEvent* event) {
    m_wheel_rest += event->angleDelta().y();
    const int steps = m_wheel_rest / QWheelEvent::DefaultDeltasPerStep;
    // The remainder keeps its sign and carries over, so small deltas still add up to notches:
    // three of 50 give one step and leave 30.
    m_wheel_rest -= steps * QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0)
        emit wheel_steps(steps);
    event->accept();
}

void SpectrumView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 22, 28));
    const QRect r = plot_rect();
    p.setPen(QColor(60, 64, 74));
    for (int i = 0; i <= 10; ++i) {
        const int y = r.top() + i * (r.height() - 1) / 10;
        p.drawLine(r.left(), y, r.right(), y);
        const int x = r.left() + i * (r.width() - 1) / 10;
        p.drawLine(x, r.top(), x, r.bottom());
    }
    p.setPen(QColor(170, 175, 185));
    const QFontMetrics fm(font());
    for (int i = 0; i <= 10; i += 2) {
        const int y = r.top() + i * (r.height() - 1) / 10;
        p.drawText(QRect(0, y - fm.height() / 2, MARGIN_LEFT - 4, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(m_top - i * RANGE_DB / 10.0, 'f', 0));
    }
    for (int i = 0; i <= 10; i += 2) {
        const int x = r.left() + i * (r.width() - 1) / 10;
        const double f = m_fstart + i * (m_fstop - m_fstart) / 10.0;
        // The outer labels stay inside the widget.
        const int left = std::clamp(x - 50, 0, width() - 100);
        p.drawText(QRect(left, r.bottom() + 2, 100, MARGIN_BOTTOM - 2),
                   i == 10 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter,
                   QString::number(f / 1e6, 'f', 3));
    }
    // The channel's passband and its carrier.
    const int xl = x_of(m_low), xh = x_of(m_high);
    p.fillRect(QRect(QPoint(std::min(xl, xh), r.top()), QPoint(std::max(xl, xh), r.bottom())),
               QColor(70, 130, 200, 70));
    p.setPen(QPen(QColor(255, 90, 80), 1));
    p.drawLine(x_of(m_carrier), r.top(), x_of(m_carrier), r.bottom());

    // One point cannot make a line, and the spacing below divides by n - 1.
    if (m_power.size() < 2) {
        if (!m_message.isEmpty()) {
            p.setPen(QColor(230, 120, 110));
            p.drawText(r.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, m_message);
        }
        return;
    }
    QPainterPath path;
    const int n = m_power.size();
    for (int i = 0; i < n; ++i) {
        const double x = r.left() + double(i) / (n - 1) * (r.width() - 1);
        const double v = std::clamp(m_power[i], m_bottom, m_top);
        const double y = r.top() + (m_top - v) / RANGE_DB * (r.height() - 1);
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    p.setPen(QPen(QColor(240, 220, 90), 1));
    p.drawPath(path);
}

} // namespace demod

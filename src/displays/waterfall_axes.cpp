/*
 * Paints two narrow black strips, one for frequencies and one for levels, from geometry handed in
 * beforehand. The setters store their values and ask for a repaint only when something changed, so
 * pushing the same geometry again costs no painting. Painting places its marks through column_of
 * and row_of, which are public so that other code can ask for the same positions. Until a usable
 * range and extent are set, only the background appears, plus the unit on the level strip.
 */
#include "displays/waterfall_axes.h"

#include "displays/waterfall_columns.h"
#include "widgets/gui_style.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace {

const QColor AXIS_TEXT{200, 200, 200};
const QColor AXIS_LINE{130, 130, 130};

QFont small_font(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(std::max(6.5, f.pointSizeF() * 0.85));
    return f;
}

} // namespace

WaterfallFrequencyAxis::WaterfallFrequencyAxis(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("waterfall_frequency_axis"));
    fill_background(this, Qt::black);
    setFont(small_font(font()));
}

void WaterfallFrequencyAxis::set_mapping(int image_left, int image_width, double lower,
                                         double upper) {
    if (image_left == m_left && image_width == m_width && lower == m_lower && upper == m_upper)
        return;
    m_left = image_left;
    m_width = image_width;
    m_lower = lower;
    m_upper = upper;
    update();
}

void WaterfallFrequencyAxis::set_ticks(const QVector<double>& ticks) {
    if (ticks == m_ticks)
        return;
    m_ticks = ticks;
    update();
}

// Not clamped, so the caller has to drop columns outside the image. With m_left 50, m_width 400
// and a range of 2400 to 2500 MHz, 2450 MHz gives 50 + 200 = 250.
int WaterfallFrequencyAxis::column_of(double f) const {
    return m_left + WaterfallColumns::pixel_of(f, m_lower, m_upper, m_width);
}

QString WaterfallFrequencyAxis::label(double f, double step) {
    int decimals = 0;
    const double step_mhz = std::abs(step) / 1e6;
    // A step of 0.5 MHz gives 0.30, rounded up to one decimal; 10 MHz gives -1, clamped to none.
    // The 1e-9 keeps rounding noise in the logarithm of a step such as 0.01 MHz from adding a
    // digit.
    if (step_mhz > 0)
        decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step_mhz) - 1e-9)), 0, 6);
    return QString::number(f / 1e6, 'f', decimals);
}

QSize WaterfallFrequencyAxis::sizeHint() const {
    return {200, fontMetrics().height() + TICK_LENGTH + 2};
}

void WaterfallFrequencyAxis::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_width <= 0 || !(m_upper > m_lower))
        return;
    const QFontMetrics fm = fontMetrics();
    painter.setPen(AXIS_LINE);
    painter.drawLine(m_left, 0, m_left + m_width - 1, 0);
    // Ticks are taken as evenly spaced and rising: the first gap sets the decimals for the whole
    // axis. With fewer than two ticks the full span stands in for it.
    const double step = m_ticks.size() >= 2 ? m_ticks.at(1) - m_ticks.at(0) : m_upper - m_lower;
    // Labels that would run into the one before (a narrow window) are left out; the tick
    // stays.
    int free_from = std::numeric_limits<int>::min();
    const QString unit = QStringLiteral("MHz");
    const int unit_width = fm.horizontalAdvance(unit) + 6;
    for (double f : m_ticks) {
        const int x = column_of(f);
        // The column one past the image is let through because the upper frequency maps there; the
        // next line draws it on the last column.
        if (x < m_left || x > m_left + m_width)
            continue;
        const int tick_x = std::min(x, m_left + m_width - 1);
        painter.setPen(AXIS_LINE);
        painter.drawLine(tick_x, 0, tick_x, TICK_LENGTH);
        const QString text = label(f, step);
        const int w = fm.horizontalAdvance(text);
        int left = x - w / 2;
        // Keeps the text inside the widget and clear of the unit at the right end. The inner
        // maximum stops the upper bound falling below 0, which std::clamp does not allow.
        left = std::clamp(left, 0, std::max(0, width() - w - unit_width));
        if (left < free_from)
            continue;
        painter.setPen(AXIS_TEXT);
        painter.drawText(QRect(left, TICK_LENGTH, w, fm.height()), Qt::AlignCenter, text);
        free_from = left + w + fm.horizontalAdvance(QLatin1Char(' ')) * 2;
    }
    painter.setPen(AXIS_TEXT);
    painter.drawText(QRect(width() - unit_width, TICK_LENGTH, unit_width, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, unit);
}

WaterfallLevelScale::WaterfallLevelScale(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("waterfall_level_scale"));
    fill_background(this, Qt::black);
    setFont(small_font(font()));
}

void WaterfallLevelScale::set_bar(int top, int bottom) {
    if (top == m_top && bottom == m_bottom)
        return;
    m_top = top;
    m_bottom = bottom;
    update();
}

void WaterfallLevelScale::set_levels(double black, double white) {
    if (black == m_black && white == m_white)
        return;
    m_black = black;
    m_white = white;
    update();
}

int WaterfallLevelScale::row_of(double level) const {
    if (!(m_white > m_black))
        return m_bottom;
    const double t = (level - m_black) / (m_white - m_black);
    return static_cast<int>(std::lround(m_bottom - t * (m_bottom - m_top)));
}

QSize WaterfallLevelScale::sizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("-160.0")) + 6, 100};
}

void WaterfallLevelScale::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QFontMetrics fm = fontMetrics();
    painter.setPen(AXIS_TEXT);
    painter.drawText(QRect(0, 0, width() - 2, fm.height()), Qt::AlignRight | Qt::AlignTop,
                     QStringLiteral("dBm"));
    if (m_bottom - m_top < fm.height() || !(m_white > m_black))
        return;
    // As many labels as fit, evenly spaced over the bar, ends included.
    const int fit = std::max(2, (m_bottom - m_top) / (fm.height() + 2) + 1);
    const int n = std::min(LABELS, fit);
    const double span = m_white - m_black;
    const int decimals = span / (n - 1) < 1 ? 1 : 0;
    for (int i = 0; i < n; ++i) {
        const double level = m_black + span * i / (n - 1);
        const int y = row_of(level);
        painter.setPen(AXIS_LINE);
        painter.drawLine(width() - 3, y, width() - 1, y);
        const QString text = QString::number(level, 'f', decimals);
        int top = y - fm.height() / 2;
        // The label may shift away from its tick so that it stays below the dBm caption and above
        // the widget's lower edge.
        top = std::clamp(top, fm.height(), std::max(fm.height(), height() - fm.height()));
        painter.setPen(AXIS_TEXT);
        painter.drawText(QRect(0, top, width() - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                         text);
    }
}

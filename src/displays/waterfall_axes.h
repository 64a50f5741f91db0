#pragma once
// The waterfall's scales: WaterfallFrequencyAxis draws frequency ticks and labels under the
// image (at the spectrum plot's tick frequencies, on the pixel columns where the spectrum draws
// them); WaterfallLevelScale labels the colour bar in dBm. Both only paint what they are given.
// Frequencies in Hz, levels in dBm. GUI thread only.

#include <QVector>
#include <QWidget>

class WaterfallFrequencyAxis : public QWidget {
    Q_OBJECT
public:
    static constexpr int TICK_LENGTH = 4; // px

    explicit WaterfallFrequencyAxis(QWidget* parent = nullptr);

    // The image spans widget columns [image_left, image_left + image_width); lower and upper are
    // the frequencies at its left edge and one pixel past its right edge.
    void set_mapping(int image_left, int image_width, double lower, double upper);
    void set_ticks(const QVector<double>& ticks);
    const QVector<double>& ticks() const { return m_ticks; }
    // Widget column of a tick frequency (the spectrum's rounding).
    int column_of(double f) const;
    // "2450.5" style text in MHz, with the decimals the tick step needs.
    static QString label(double f, double step);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_left = 0;
    int m_width = 0;
    double m_lower = 0;
    double m_upper = 0;
    QVector<double> m_ticks;
};

class WaterfallLevelScale : public QWidget {
    Q_OBJECT
public:
    static constexpr int LABELS = 5;

    explicit WaterfallLevelScale(QWidget* parent = nullptr);

    // The colour bar runs from widget row bottom (black level) up to row top (white level).
    void set_bar(int top, int bottom);
    void set_levels(double black, double white);
    double black() const { return m_black; }
    double white() const { return m_white; }
    // Widget row of a level on the bar.
    int row_of(double level) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_top = 0;
    int m_bottom = 0;
    double m_black = -160;
    double m_white = 10;
};

#pragma once
// SpectrumView: the captured band's spectrum (dBm against Hz) with the channel's passband shaded;
// a click asks to move the channel to the clicked frequency, the wheel to step it. Without a
// spectrum it shows the band it expects and why nothing is there. GUI thread only.

#include <QVector>
#include <QWidget>

namespace demod {

class SpectrumView : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumView(QWidget* parent = nullptr);

    // Power (dBm) of evenly spaced bins from fstart to fstop (Hz).
    void set_spectrum(const QVector<double>& power, double fstart, double fstop);
    // No spectrum: the band (Hz) the axis shows and a line saying why it is empty.
    void clear_spectrum(double fstart, double fstop, const QString& message);
    // The channel: its carrier and the band it passes (Hz, absolute).
    void set_channel(double carrier, double low, double high);
    const QVector<double>& spectrum() const { return m_power; }
    double fstart() const { return m_fstart; }
    double fstop() const { return m_fstop; }
    // The frequency (Hz) under a horizontal position in the widget.
    double frequency_at(int x) const;
    int x_of(double freq) const;

signals:
    void frequency_clicked(double hz);
    // The wheel turned over the plot: whole notches, up positive.
    void wheel_steps(int steps);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QRect plot_rect() const;
    QVector<double> m_power;
    QString m_message;
    int m_wheel_rest = 0; // eighths of a degree not yet a whole notch
    double m_fstart = 0.0, m_fstop = 1.0;
    double m_carrier = 0.0, m_low = 0.0, m_high = 0.0;
    double m_top = 0.0, m_bottom = -120.0; // dBm range, follows the data slowly
};

} // namespace demod

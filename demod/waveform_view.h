#pragma once
// WaveformView: the last few milliseconds of demodulated audio, -1..1. GUI thread only.

#include <QWidget>

#include <vector>

namespace demod {

class WaveformView : public QWidget {
    Q_OBJECT
public:
    explicit WaveformView(QWidget* parent = nullptr);
    void set_samples(const std::vector<float>& samples);
    const std::vector<float>& samples() const { return m_samples; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<float> m_samples;
};

} // namespace demod

#pragma once
// The measurement panel ("MEASUREMENTS") of the tool column: switches between the plain
// analyzer display, channel power, occupied bandwidth and adjacent-channel power, and holds the
// zero-span and I/Q-scale controls. GUI thread only.

#include <QGroupBox>

class AcprControls;
class ChannelPowerWidget;
class OccupiedBWControls;
class SpecAController;
class ZeroSpanControls;

class MeasurementControls : public QGroupBox {
    Q_OBJECT
public:
    explicit MeasurementControls(SpecAController* controller, QWidget* parent = nullptr);

    ChannelPowerWidget* channel_power() const { return m_channel_power; }
    OccupiedBWControls* occupied_bw() const { return m_occupied_bw; }
    AcprControls* acpr() const { return m_acpr; }
    ZeroSpanControls* zero_span() const { return m_zero_span; }

    void resize_widget();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ChannelPowerWidget* m_channel_power = nullptr;
    OccupiedBWControls* m_occupied_bw = nullptr;
    AcprControls* m_acpr = nullptr;
    ZeroSpanControls* m_zero_span = nullptr;
};

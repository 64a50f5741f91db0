#pragma once
// The time-view part of the measurement panel: "Zero Span" switches the spectrum plot to the
// power at the centre frequency against time (plot option zero_span) over a window of Time Span
// seconds (time_span); the I/Q view's voltage axis is scaled to the signal (iq_auto_scale) or
// held at +-Scale volts (iq_scale). Zero span takes its points from block captures. Every edit
// is one apply_plot_options call; the widget redraws from the broadcasts. GUI thread only.

#include "core/types/ordered_map.h"

#include <QStringList>
#include <QWidget>

class QCheckBoxWidget;
class QDoubleSpinBoxPlayback;
class SpecAController;

class ZeroSpanControls : public QWidget {
    Q_OBJECT
public:
    explicit ZeroSpanControls(SpecAController* controller, QWidget* parent = nullptr);

public slots:
    void plot_changed(const OptionMap& state, const QStringList& changed);

private:
    SpecAController* m_controller;
    OptionMap m_plot_options;
    QCheckBoxWidget* m_zero_span = nullptr;
    QDoubleSpinBoxPlayback* m_time_span = nullptr;
    QCheckBoxWidget* m_auto_scale = nullptr;
    QDoubleSpinBoxPlayback* m_scale = nullptr;
};

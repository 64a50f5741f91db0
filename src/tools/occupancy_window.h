#pragma once
// OccupancyWindow: the channel plan and threshold of the occupancy measurement, and what it
// found: a bar chart of the share of time each channel was above the threshold in the running
// minute and hour, and a time x channel map of the shares of the last minutes. Edits are one
// apply of the app option "occupancy"; the views redraw from the monitor. GUI thread only.

#include "core/types/ordered_map.h"

#include <QWidget>

class SpecAController;
class Monitor;
class QCustomPlot;
class QCPBars;
class QCPColorMap;
class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;
class QLabel;

class OccupancyWindow : public QWidget {
    Q_OBJECT
public:
    OccupancyWindow(SpecAController* controller, Monitor* monitor, QWidget* parent = nullptr);

    // What the bars show now: the running minute's share per channel (0..1).
    QVector<double> minute_bars() const;
    QCPColorMap* time_map() const { return m_map; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply();
    void show_settings(const OptionMap& state, const QStringList& changed);
    void redraw();

    SpecAController* m_controller;
    Monitor* m_monitor;
    QDoubleSpinBox* m_first = nullptr; // MHz
    QDoubleSpinBox* m_width = nullptr; // kHz
    QSpinBox* m_count = nullptr;
    QCheckBox* m_riding = nullptr;
    QDoubleSpinBox* m_threshold = nullptr;
    QLabel* m_summary = nullptr;
    QCustomPlot* m_bars_plot = nullptr;
    QCPBars* m_minute = nullptr;
    QCPBars* m_hour = nullptr;
    QCustomPlot* m_map_plot = nullptr;
    QCPColorMap* m_map = nullptr;
};

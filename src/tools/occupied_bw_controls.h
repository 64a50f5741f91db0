#pragma once
// The occupied-bandwidth part of the measurement panel: the "Occupied Bandwidth" button that
// toggles the mode, the power percentage box and the read-out. While the mode is on it measures
// every capture on its own and stores the result (bandwidth and band edges, Hz) in the app
// options, from which the plot draws the band. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/data_packet.h"

#include <QVector>
#include <QWidget>

class QButtonWFont;
class QDoubleSpinBoxPlayback;
class QLabel;
class SpecAController;

class OccupiedBWControls : public QWidget {
    Q_OBJECT
public:
    static constexpr double DEFAULT_PERCENT = 93.0;
    // Every switch into the mode starts here.
    static constexpr double START_PERCENT = 99.999;

    explicit OccupiedBWControls(SpecAController* controller, QWidget* parent = nullptr);

    void app_changed(const OptionMap& state, const QStringList& changed);
    void capture_received(const SpecAStatePtr& state, const QVector<double>& freq_data,
                          const DataPacket* raw, const QVector<double>& power,
                          const UsableBins* usable, const QVariant& segments);
    void resize_widget();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void button_clicked();
    void show_mode(const QString& mode);

    SpecAController* m_controller;
    OptionMap m_app_options;

    QButtonWFont* m_button = nullptr;
    QWidget* m_group = nullptr;
    QDoubleSpinBoxPlayback* m_percent = nullptr;
    QLabel* m_readout = nullptr;
};

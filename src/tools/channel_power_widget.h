#pragma once
// The channel-power part of the measurement panel: the "Channel Power" button that toggles the
// mode and the plot's band, the band's start and stop boxes (MHz) and the read-out of the band
// power (dBm) of the trace that last measured it. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QWidget>

class QButtonWFont;
class QDoubleSpinBoxPlayback;
class QLabel;
class SpecAController;

class ChannelPowerWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChannelPowerWidget(SpecAController* controller, QWidget* parent = nullptr);

    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void resize_widget();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void button_clicked();
    void region_finished();
    void show_mode(const QString& mode);

    SpecAController* m_controller;
    SpecAStatePtr m_state;
    OptionMap m_app_options;

    QButtonWFont* m_button = nullptr;
    QWidget* m_start_label = nullptr;
    QWidget* m_stop_label = nullptr;
    QDoubleSpinBoxPlayback* m_start = nullptr;
    QDoubleSpinBoxPlayback* m_stop = nullptr;
    QLabel* m_readout = nullptr;
};

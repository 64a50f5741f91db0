#pragma once
// LeftControls: the set-up column at the left edge of the main panel. Stacks the amplitude,
// frequency and bandwidth panels (in that order, so their handlers run in that order after the
// column's own) and hides itself with the "toggle_controls" option. Fixed 210 pixels wide.
// GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QGroupBox>
#include <QStringList>

class AmplitudeControls;
class BWControls;
class FrequencyControls;
class NRX;
class SpecAController;

class LeftControls : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int COLUMN_WIDTH = 210; // pixels

    explicit LeftControls(SpecAController* controller, QWidget* parent = nullptr);

    AmplitudeControls* amplitude_controls() const { return m_amplitude; }
    FrequencyControls* frequency_controls() const { return m_frequency; }
    BWControls* bw_controls() const { return m_bandwidth; }

    void device_changed(NRX* dut);
    void options_changed(const OptionMap& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void window_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    SpecAController* m_controller;
    DevicePropertiesPtr m_properties;
    SpecAStatePtr m_state;
    OptionMap m_plot_options;
    IndexedOptions m_marker_options;
    OptionMap m_window_options;
    OptionMap m_app_options;

    AmplitudeControls* m_amplitude = nullptr;
    FrequencyControls* m_frequency = nullptr;
    BWControls* m_bandwidth = nullptr;
};

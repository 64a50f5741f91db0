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

class QGridLayout;
class AmplitudeControls;
class BWControls;
class FrequencyControls;
class NRX;
class SpecAController;

// Building blocks the column's panels share.
namespace setup_panel {

// Gives a panel the set-up background.
void style_panel(QWidget* panel);
// A row container as the panel row builder makes it (size policy Minimum, grid spacing 5,
// margins 5), created inside the panel's widget rather than as a window of its own and filled
// before it is placed, so no half-installed layout ever holds widgets.
QGridLayout* new_row(QGridLayout* panel, int row, int column_span, const QString& name = {});
// A row holding a caption and a field; returns the row widget.
QWidget* add_row(QGridLayout* panel, int row, const QString& caption, QWidget* field,
                 int column_span = 1);

} // namespace setup_panel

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

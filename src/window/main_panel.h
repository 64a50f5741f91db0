#pragma once
// MainPanel: the main window's central widget. Creates the spectrum plot and every panel and lays
// them out in one grid (set-up column left, plots in the middle, tool column right); centres the
// plots on every capture, measures the time between captures, shows or hides the optional plot
// windows and reacts to the I/Q output leaving the analyzer on its connector. Frequencies in Hz.
// GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/data_packet.h"
#include "device/properties.h"

#include <QPointer>
#include <QVector>
#include <QWidget>

#include <optional>
#include <tuple>

class CursorWidget;
class GUIControls;
class LeftControls;
class MainWindow;
class NRX;
class Plot;
class QGridLayout;
class QLabel;
class QSplitter;
class SpecAController;
class StatusBar;

class MainPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int GRID_SPACING = 2;         // px
    static constexpr int PLOT_COLUMNS = 500;       // grid columns of the plot area
    static constexpr int COLUMN_WIDTH = 40;        // stretch of each plot column
    static constexpr int PERSISTENCE_WIDTH = 400;  // px
    static constexpr int PERSISTENCE_HEIGHT = 300; // px
    // The spectrum's least height (px, room for its labels apart) and its share of the plot
    // column against each other view (waterfall, persistence, I/Q).
    static constexpr int SPECTRUM_MIN_HEIGHT = 200;
    static constexpr int SPECTRUM_STRETCH = 3;
    static constexpr int PERSISTENCE_MIN_HEIGHT = 64; // px
    static constexpr int VIEW_STRETCH = 2;

    MainPanel(SpecAController* controller, MainWindow* main_window);
    ~MainPanel() override;

    Plot* plot() const { return _plot; }
    LeftControls* left_controls() const { return _left_controls; }
    GUIControls* gui_controls() const { return _gui_controls; }
    QSplitter* plot_stack() const { return _plot_stack; }
    CursorWidget* cursor_panel() const { return _cursor_panel; }
    StatusBar* status_bar() const { return _status_bar; }
    QGridLayout* grid() const { return _grid; }

    // The last (start Hz, stop Hz, bin count) the waterfall model was reset for.
    using WaterfallRange = std::tuple<double, double, int>;
    std::optional<WaterfallRange> waterfall_range() const { return _waterfall_range; }
    // Wall-clock seconds of the last non-empty capture.
    double last_capture_time() const { return _last_capture_time; }

    // Slots on the controller's broadcasts.
    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void capture_received(const SpecAStatePtr& state, const QVector<double>& freq_data,
                          const DataPacket* raw, const QVector<double>& power,
                          const UsableBins* usable, const QVariant& segments);
    void options_changed(const OptionMap& options, const QStringList& changed);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void build_layout();
    void update_iq_visibility();
    void show_waterfall(bool on);
    static double now_seconds();

    SpecAController* _controller;
    MainWindow* _main_window;
    Plot* _plot = nullptr;
    QGridLayout* _grid = nullptr;
    QSplitter* _plot_stack = nullptr;
    QSplitter* _iq_splitter = nullptr;
    QWidget* _waterfall_container = nullptr;
    bool _history_folder_set = false;
    QWidget* _persistence_window = nullptr;
    QWidget* _table = nullptr;
    QLabel* _backdrop = nullptr;
    LeftControls* _left_controls = nullptr;
    GUIControls* _gui_controls = nullptr;
    CursorWidget* _cursor_panel = nullptr;
    StatusBar* _status_bar = nullptr;

    double _last_capture_time = 0.0;
    std::optional<WaterfallRange> _waterfall_range;
    bool _iq_plots = false;
    bool _waterfall_plot = false;
    bool _persistence_plot = false;
    SpecAStatePtr _state;
    OptionMap _plot_options;
    QPointer<NRX> _dut;
    DevicePropertiesPtr _dut_prop;
    QVector<double> _power;
    QVector<double> _freq;
};

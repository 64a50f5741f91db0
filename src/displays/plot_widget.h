#pragma once
// Plot: the object behind the live spectrum display (Hz on x, dBm on y). It owns the spectrum
// plot widget and what is drawn on it (six traces, cursors, crosshair, threshold line,
// channel-power and occupied-bandwidth bands), follows the controller's broadcasts and captures,
// and turns every gesture on its items into an apply call of the controller; items move only
// when the resulting broadcast comes back. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/data_packet.h"
#include "device/properties.h"
#include "displays/iq_view.h"
#include "displays/zero_span.h"

#include <QObject>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVector>

#include <optional>
#include <vector>

class QCustomPlot;
class LivePlot;
class QCPAxisTickerText;
class QCPItemText;
class QWidget;
class PlotWindowWidget;
class NRX;
class SpecAController;
class Trace;
class Marker;
class DraggableLine;
class AcprBands;
class DraggableBand;
class triggerControl;
class WaterfallModel;
class ThreadedWaterfallPlotWidget;
class PersistencePlotWidget;
class WaterfallHistoryTrace;
class Annotations;
class QMouseEvent;

class Plot : public QObject {
    Q_OBJECT
public:
    // Power axis at start and waterfall colour levels (dBm).
    static constexpr double PLOT_TOP = 10;
    static constexpr double PLOT_BOTTOM = -160;
    // Colour scale limits the waterfall widget starts with.
    static constexpr double PLOT_YMIN = -5000;
    static constexpr double PLOT_YMAX = 5000;
    // I/Q plot's power-on y range, volts.
    static constexpr double IQ_PLOT_YMIN = IqView::YMIN;
    static constexpr double IQ_PLOT_YMAX = IqView::YMAX;
    // Start level of the horizontal cursors, dBm.
    static constexpr double CURSOR_VALUE = -50;
    // Axis-tick refresh period, ms.
    static constexpr int TICK_REDRAW_DELAY = 20;
    // Ticks per axis; the power axis always spans NUMBER_OF_TICKS - 1 divisions.
    static constexpr int NUMBER_OF_TICKS = 11;
    // Quiet time after the last wheel step before a frequency zoom counts as finished, ms.
    static constexpr int WHEEL_GESTURE_END_DELAY = 300;

    // `layout` is the main panel widget; it parents the plot's widgets.
    Plot(SpecAController* controller, QWidget* layout);
    ~Plot() override;

    QCustomPlot* spectral_plot() const;
    // The framed widget the main panel places.
    PlotWindowWidget* spectral_window() const { return m_spectral_window; }
    // Time-domain plot (volts against seconds) of block captures.
    QCustomPlot* iq_window() const;
    IqView* iq_view() const { return m_iq_view; }
    // Peak power against time behind trace 0 while the plot option zero_span is on.
    const ZeroSpanHistory& zero_span_history() const { return m_zero_span; }
    const std::vector<Trace*>& traces() const { return m_traces; }
    // History of at most 600 rows behind the waterfall and the persistence display.
    WaterfallModel* waterfall_data() const { return m_waterfall_data; }
    ThreadedWaterfallPlotWidget* waterfall_window() const { return m_waterfall_window; }
    // The spectrum of a moment clicked in the waterfall, drawn over the live traces.
    WaterfallHistoryTrace* history_trace() const { return m_history_trace; }
    PersistencePlotWidget* persistence_plot() const { return m_persistence_plot; }
    PlotWindowWidget* persistence_window() const { return m_persistence_window; }
    const std::vector<Marker*>& markers() const { return m_markers; }
    // The operator's lines and labels on the spectrum plot.
    Annotations* annotations() const { return m_annotations; }
    // The last mouse position over the spectrum plot (Hz, dBm).
    QPointF mouse_position() const { return m_mouse_position; }
    // The active trace (drawn on top), absent until the app option selected_trace_tab is seen.
    std::optional<int> active_trace() const { return m_active_trace; }

    DraggableLine* h1_line() const { return m_h1_line; }
    DraggableLine* h2_line() const { return m_h2_line; }
    DraggableLine* v1_line() const { return m_v1_line; }
    DraggableLine* v2_line() const { return m_v2_line; }
    DraggableLine* thrshold_line() const { return m_thrshold_line; }
    DraggableLine* cross_v_line() const { return m_cross_v_line; }
    DraggableLine* cross_h_line() const { return m_cross_h_line; }
    DraggableBand* channel_power_region() const { return m_channel_power_region; }
    DraggableBand* occupied_bw_region() const { return m_occupied_bw_region; }

    // The level trigger's draggable band and level; on the plot while trigger_shown().
    triggerControl* trigger_control() const { return m_trigger_control; }
    // Level trigger band and level while it is to be shown (frequencies Hz, level dBm).
    bool trigger_shown() const { return m_trigger_shown; }
    QVector<double> trigger_range() const {
        return {m_trigger_fstart, m_trigger_fstop, m_trigger_amplitude};
    }

    // The last capture.
    const QVector<double>& x_data() const { return m_x_data; }
    const QVector<double>& power_data() const { return m_power_data; }
    const std::optional<DataPacket>& raw_data() const { return m_raw_data; }

    // Colour levels (min, ref) the waterfall is given, dBm.
    QPair<double, double> waterfall_levels() const { return m_waterfall_levels; }

    // Sets the visible frequency range exactly (Hz). While the operator is panning or zooming the
    // frequency axis the request is held back, so captures do not snatch the view from the mouse.
    void center_view(double start, double stop);
    void center_iq_plots();
    void update_waterfall_levels(double min_level, double ref_level);

    void enable_channel_power();
    void disable_channel_power();
    void move_channel_power(double fstart, double fstop);
    void add_trigger(double fstart, double fstop, double amplitude);
    void remove_trigger();
    void update_trace();
    // Shows the last capture's block on the I/Q view.
    void update_iq_plots();
    // Hands each marker its trace and lets the enabled ones re-place themselves on the capture.
    void update_marker();
    void update_axis_ticks();
    void grid(bool on);

signals:
    // The operator finished panning or zooming the frequency axis (Hz).
    void user_xrange_change(double start, double stop);

public slots:
    void device_changed(NRX* dut);
    void options_changed(const OptionMap& state, const QStringList& changed);
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void capture_received(const SpecAStatePtr& state, const QVector<double>& freq_data,
                          const DataPacket* raw, const QVector<double>& power,
                          const UsableBins* usable, const QVariant& segments);

private:
    void setup_axes();
    void create_items();
    void connect_gestures();
    void create_history_views();
    void set_power_range(double bottom, double top);
    void report_ranges(bool both);
    void set_mouse_zoom(bool on);
    void gesture_pressed();
    void gesture_released();
    void wheel_gesture_finished();
    void finish_user_xrange();
    void refresh_trigger_from_state(const QStringList& changed);
    void create_trigger_control();
    void trigger_range_dropped();
    // Mouse over the spectrum plot: read-out position, marker selection and placement by click,
    // annotations (plot_gestures.cpp).
    void connect_mouse();
    void mouse_moved(QMouseEvent* event);
    void mouse_clicked(QMouseEvent* event);
    void ask_annotation_text(QCPItemText* label);
    void annotation_options_changed(const OptionMap& state, const QStringList& changed);
    void update_zero_span_trace();
    bool zero_span_on() const;
    double time_span() const;
    // Puts the spectrum plot's x axis on time (zero span) or back on the last capture's
    // frequencies.
    void switch_time_axis();

    SpecAController* m_controller;
    QWidget* m_layout;
    LivePlot* m_spectral_plot = nullptr;
    PlotWindowWidget* m_spectral_window = nullptr;
    IqView* m_iq_view = nullptr;
    ZeroSpanHistory m_zero_span;
    // Whether the zero-span view was on at the last plot broadcast.
    bool m_zero_span_shown = false;
    QSharedPointer<QCPAxisTickerText> m_bottom_ticker;
    QSharedPointer<QCPAxisTickerText> m_left_ticker;
    QSharedPointer<QCPAxisTickerText> m_right_ticker;
    std::vector<Trace*> m_traces;
    WaterfallModel* m_waterfall_data = nullptr;
    ThreadedWaterfallPlotWidget* m_waterfall_window = nullptr;
    WaterfallHistoryTrace* m_history_trace = nullptr;
    PersistencePlotWidget* m_persistence_plot = nullptr;
    PlotWindowWidget* m_persistence_window = nullptr;
    std::vector<Marker*> m_markers;

    DraggableLine* m_h1_line = nullptr;
    DraggableLine* m_h2_line = nullptr;
    DraggableLine* m_v1_line = nullptr;
    DraggableLine* m_v2_line = nullptr;
    DraggableLine* m_thrshold_line = nullptr;
    DraggableLine* m_cross_v_line = nullptr;
    DraggableLine* m_cross_h_line = nullptr;
    DraggableBand* m_channel_power_region = nullptr;
    DraggableBand* m_occupied_bw_region = nullptr;
    AcprBands* m_acpr_bands = nullptr;

    triggerControl* m_trigger_control = nullptr;
    bool m_trigger_shown = false;
    double m_trigger_fstart = 0.0;
    double m_trigger_fstop = 0.0;
    double m_trigger_amplitude = -100.0;

    OptionMap m_plot_options;
    SpecAStatePtr m_state;
    IndexedOptions m_marker_options;
    IndexedOptions m_trace_options;
    OptionMap m_app_options;
    std::optional<OptionMap> m_general_options;
    DevicePropertiesPtr m_properties;
    std::optional<int> m_active_trace;

    QVector<double> m_x_data;
    QVector<double> m_power_data;
    std::optional<DataPacket> m_raw_data;
    std::optional<UsableBins> m_usable_bins;
    QVariant m_segments;

    QPair<double, double> m_waterfall_levels{PLOT_BOTTOM, PLOT_TOP};

    QTimer m_tick_timer;
    QVector<double> m_last_x_ticks;
    QVector<double> m_last_plot_x_ticks;
    QVector<double> m_last_y_ticks;

    // The range is being set by the program rather than the operator.
    bool m_setting_range = false;

    // Operator's pan/zoom of the frequency axis.
    bool m_mouse_zoom = false;
    bool m_pressed = false;
    QPair<double, double> m_press_xrange{0.0, 0.0};
    QTimer m_wheel_timer;
    std::optional<QPair<double, double>> m_held_center_view;

    Annotations* m_annotations = nullptr;
    QPointF m_mouse_position;
    std::optional<QPointF> m_click_press;
};

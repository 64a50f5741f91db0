#pragma once
// The waterfall display: WaterfallPlotWidget places a vertical gradient editor beside the image
// widget, feeds the rendering thread (_WaterfallImageRenderer) from the waterfall model, keeps the
// gradient in step with the plot option waterfall_ticks and turns clicks into history slices.
// ThreadedWaterfallPlotWidget starts the rendering thread at its first paint. Beyond drawing the
// image, the image widget labels rows with their UTC capture time and reads out time and
// frequency under the pointer. Powers in dBm, frequencies in Hz. GUI thread only.

#include "core/types/ordered_map.h"
#include "displays/waterfall_model.h"
#include "displays/waterfall_renderer.h"
#include "displays/waterfall_store.h"

#include <QImage>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QVector>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class PlotGradientWidget;
class QCustomPlot;
class QLabel;
class QRubberBand;
class SpecAController;
class WaterfallFrequencyAxis;
class WaterfallLevelScale;
class WaterfallToolbar;

using WaterfallSlice = QPair<QVector<double>, QVector<double>>;

// Paints the latest frame, the click crosshair, the time scale and the pointer read-out.
class _WaterfallImageWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int TIME_LABEL_SPACING = 60; // px between time-scale labels

    _WaterfallImageWidget(bool mouse_move_crosshair, bool mouse_click_crosshair,
                          QWidget* parent = nullptr);

    // Where the time scale and the read-out get the capture time of a widget row and the
    // frequency of a widget column; absent answers leave the place blank.
    void set_time_source(std::function<std::optional<double>(int y)> time_at);
    void set_frequency_source(std::function<std::optional<double>(int x)> frequency_at);

    QImage frame() const { return m_frame; }
    QRubberBand* horizontal_line() const { return m_h_line; }
    QRubberBand* vertical_line() const { return m_v_line; }
    QLabel* readout() const { return m_readout; }
    // The read-out text for a point ("" when nothing is under it).
    QString readout_text(const QPoint& at) const;
    // "HH:MM:SS" in UTC, with up to three decimals of the second.
    static QString time_label(double utc_seconds, int decimals = 0);

    void onWaterfallImageUpdate(const QImage& image);
    // Marker symbols to draw: (marker number from 1, position in widget pixels).
    void set_marker_points(const QVector<QPair<int, QPoint>>& points);
    const QVector<QPair<int, QPoint>>& marker_points() const { return m_marker_points; }

signals:
    void sigResized(const QSize& new_size, const QSize& old_size);
    void sigMouseClicked(int x, int y);
    // Every press, with its button and modifiers (markers).
    void sigMousePressed(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    // Wheel notches: positive away from the operator (back in time).
    void sigWheel(int notches);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void place_crosshair(const QPoint& at);
    void show_readout(const QPoint& at);

    bool m_move_crosshair;
    bool m_click_crosshair;
    QImage m_frame;
    QRubberBand* m_h_line;
    QRubberBand* m_v_line;
    QLabel* m_readout;
    std::function<std::optional<double>(int)> m_time_at;
    std::function<std::optional<double>(int)> m_frequency_at;
    QVector<QPair<int, QPoint>> m_marker_points;
    int m_wheel_rest = 0;
};

class WaterfallPlotWidget : public QWidget {
    Q_OBJECT
public:
    struct Options {
        double max_frame_rate_fps = 60;
        bool show_gradient_editor = true;
        bool mouse_move_crosshair = true;
        bool mouse_click_crosshair = true;
        bool slice_rows_on_click = true;
        bool slice_columns_on_click = true;
        // The row of controls (levels, time, live, markers, export) above the image.
        bool toolbar = false;
    };

    // A point marked on the waterfall: the row's UTC time, the bin's frequency (Hz) and level
    // (dBm).
    struct MarkerPoint {
        double time = 0;
        double frequency = 0;
        double level = 0;
    };
    static constexpr int MARKERS = 2;

    // scale_limits: (black level, white level) in dBm until set_lookup_levels replaces them.
    WaterfallPlotWidget(SpecAController* controller, WaterfallModel* model,
                        QPair<double, double> scale_limits, const Options& options,
                        QWidget* parent = nullptr);
    ~WaterfallPlotWidget() override;

    // Gap between the colour bar and the image, px.
    static constexpr int BAR_GAP = 2;

    void set_lookup_levels(double black, double white);
    void set_lut(const QVector<QRgb>& table);
    // Places the image over widget columns [left, left + width); without it the image follows
    // the colour bar and fills the rest.
    void set_image_columns(int left, int width);
    // Lines the image and the frequency axis up with the plot's data area and visible frequency
    // range, and takes the plot's frequency ticks, from now on at every layout of either.
    void align_with(QCustomPlot* plot);
    // The frequencies at the image's left edge and one pixel past its right edge (Hz): the
    // aligned plot's visible range while it overlaps the model's frequencies, else those.
    void set_view_range(double lower, double upper);
    std::optional<QPair<double, double>> image_range() const;
    void set_new_model(WaterfallModel* model);
    void plot_changed(const OptionMap& state, const QStringList& changed);

    WaterfallModel* model() const { return m_model; }
    _WaterfallImageRenderer* renderer() const { return m_renderer; }
    _WaterfallImageWidget* image_widget() const { return m_image; }
    PlotGradientWidget* gradient_editor() const { return m_editor; }
    WaterfallFrequencyAxis* frequency_axis() const { return m_axis; }
    WaterfallLevelScale* level_scale() const { return m_scale; }
    // A row of controls above the image (owned by this widget from then on).
    void set_toolbar(QWidget* toolbar);

    // --- History -----------------------------------------------------------------------------
    // Where every row the waterfall takes is kept (a memory store until one is given).
    void set_history_store(std::unique_ptr<WaterfallHistoryStore> store);
    WaterfallHistoryStore* history_store() const { return m_store.get(); }
    // Keeps the history in files in this folder from now on; false (the memory store stays)
    // when the folder cannot be used, with the reason in the time field's tip.
    bool use_history_folder(const QString& folder);
    bool live() const { return !m_history_time.has_value(); }
    // While looking back: the top row's UTC time.
    std::optional<double> history_time() const { return m_history_time; }
    // Looks back: the newest stored row at or before t goes to the top; live rows keep being
    // stored meanwhile. A time at or after the newest row returns to live.
    void show_history(double t);
    void go_live();
    // Moves the view by rows: positive back in time, negative towards the present.
    void scroll_rows(int rows);
    // The row shown at widget row y of the image: time, frequencies and levels.
    std::optional<StoredRow> row_at(int y) const;

    // --- Markers and export --------------------------------------------------------------------
    // Marks the bin under image pixel (x, y); the first marker also shows that row's spectrum
    // above (sigHistorySpectrum).
    void mark(int index, int x, int y);
    std::optional<MarkerPoint> marker(int index) const;
    void clear_markers();
    QString marker_text() const;
    // The region between the markers (both set), else everything on screen: (t0, t1, f0, f1).
    std::optional<std::array<double, 4>> export_region() const;
    bool export_csv(const QString& path, QString* error = nullptr) const;
    bool export_png(const QString& path, QString* error = nullptr) const;
    // How the export buttons ask for a file name (a file dialog unless replaced).
    void set_save_path_picker(std::function<QString(const QString& filter)> picker);

    // Colour limits in force (dBm) and where they come from.
    QPair<double, double> levels() const { return m_levels; }
    QString levels_mode() const { return m_levels_mode; }
    WaterfallToolbar* toolbar() const { return m_bar; }

    // Laid out by hand (to the pixel), so the sizes a layout would give are said here.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Frequency (Hz) of the column under widget x of the image, when the model has x data.
    std::optional<double> frequency_at(int x) const;

signals:
    // The spectrum of a moment the operator clicked (UTC seconds, Hz, dBm).
    void sigHistorySpectrum(double time, const QVector<double>& x, const QVector<double>& power);
    // Back to the newest rows.
    void sigLive();
    void sigMouseMoved(double x, double y, const WaterfallSlice& row, const WaterfallSlice& column);
    void sigMouseClicked(double x, double y, const WaterfallSlice& row,
                         const WaterfallSlice& column);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void do_layout();
    void follow_plot();
    void update_range();
    void onNewDataRow(const WaterfallRow& row);
    void onReset(const QVector<double>& x_data);
    void onGradientChangeFinished();
    void onImageClicked(int x, int y);
    void onImagePressed(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void connect_model(WaterfallModel* model);
    void connect_toolbar();
    int column_at(int x) const;
    // The bin of xs nearest to image pixel x's frequency.
    int bin_at(const QVector<double>& xs, int x) const;
    void store_row(const WaterfallRow& row);
    void update_levels(bool from_rows);
    void apply_levels(const QPair<double, double>& levels);
    void apply_options(const OptionMap& values);
    void refresh_markers();
    void show_time();
    std::optional<double> newest_time() const;
    void export_chosen(bool png);

    SpecAController* m_controller;
    WaterfallModel* m_model;
    QPair<double, double> m_scale_limits;
    Options m_options;
    _WaterfallImageWidget* m_image = nullptr;
    PlotGradientWidget* m_editor = nullptr;
    WaterfallFrequencyAxis* m_axis = nullptr;
    WaterfallLevelScale* m_scale = nullptr;
    QWidget* m_toolbar = nullptr;
    QPointer<QCustomPlot> m_plot;
    std::optional<QPair<int, int>> m_image_columns;
    std::optional<QPair<double, double>> m_view;

    WaterfallToolbar* m_bar = nullptr;
    std::unique_ptr<WaterfallHistoryStore> m_store;
    std::optional<double> m_history_time;
    std::vector<StoredRow> m_history_rows; // newest first, on screen while looking back
    std::array<std::optional<MarkerPoint>, MARKERS> m_markers;
    std::function<QString(const QString&)> m_save_path;
    OptionMap m_plot_state;
    QString m_levels_mode;
    QPair<double, double> m_levels;
    bool m_auto_known = false;
    int m_wheel_rows = 0; // wheel steps waiting to be taken, rows
    int m_rows_since_auto = 0;
    _WaterfallImageRenderer* m_renderer = nullptr;
    QVector<QRgb> m_lut;
    bool m_gradient_loaded = false;
};

// The waterfall as the window uses it: the rendering thread starts when it is first painted.
class ThreadedWaterfallPlotWidget : public WaterfallPlotWidget {
    Q_OBJECT
public:
    ThreadedWaterfallPlotWidget(SpecAController* controller, WaterfallModel* model,
                                QPair<double, double> scale_limits, const Options& options,
                                QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The image widget covers the container, which then gets no paint of its own: its first
    // paint counts as the container's.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start_once();

    bool m_thread_started = false;
};

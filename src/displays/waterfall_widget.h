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

#include <QImage>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QVector>
#include <QWidget>

#include <functional>
#include <optional>

class PlotGradientWidget;
class QCustomPlot;
class QLabel;
class QRubberBand;
class SpecAController;
class WaterfallFrequencyAxis;
class WaterfallLevelScale;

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
    // "HH:MM:SS" in UTC.
    static QString time_label(double utc_seconds);

    void onWaterfallImageUpdate(const QImage& image);

signals:
    void sigResized(const QSize& new_size, const QSize& old_size);
    void sigMouseClicked(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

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
    };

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

    // Laid out by hand (to the pixel), so the sizes a layout would give are said here.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Frequency (Hz) of the column under widget x of the image, when the model has x data.
    std::optional<double> frequency_at(int x) const;

signals:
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
    void connect_model(WaterfallModel* model);
    int column_at(int x) const;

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

#pragma once
// PersistencePlotWidget: where the spectrum has been recently. Every new row of the waterfall
// model leaves a full-brightness trace on an accumulating image of the plot area, and older
// traces fade with a decay function. The image is shown through the gradient editor's colour
// table on top of the plot area; pixels that were never hit, or have faded out, stay transparent
// so the grid shows through. Frequencies in Hz on x, powers in dBm on y. GUI thread only.
//
// A pixel's brightness depends only on how many rows ago the curve last passed through it: a hit
// sets it to full brightness, and every row without one decays it once more. So a row writes its
// number into the pixels of its own curve and nothing else, and the image is coloured from the
// pixels' ages (through a table of the decayed brightness per age) once per frame of the screen,
// when it is drawn.

#include "core/types/ordered_map.h"
#include "displays/live_plot.h"
#include "displays/waterfall_model.h"

#include <qcustomplot.h>

#include <QImage>
#include <QRgb>
#include <QVector>

#include <functional>
#include <vector>

class PlotGradientWidget;
class SpecAController;
class PersistenceImageItem;

// A decay function: (t_now, t_prev, decay arguments, image) -> the image decayed in place. The
// first decay argument is the half-life in ticks.
using PersistenceDecayFn =
    std::function<void(double t_now, double t_prev, const QVector<double>& args, QVector<float>&)>;
// image x 0.5^((t_now - t_prev) / h)
void decay_fn_EXPONENTIAL(double t_now, double t_prev, const QVector<double>& args,
                          QVector<float>& image);
// image - (t_now - t_prev) / (2h): falls by 1 over 2h ticks (clipped at 0 afterwards)
void decay_fn_LINEAR(double t_now, double t_prev, const QVector<double>& args,
                     QVector<float>& image);

class PersistencePlotWidget : public LivePlot {
    Q_OBJECT
public:
    static constexpr int TABLE_POINTS = 256;

    // Refuses (std::invalid_argument, "Unsupported decay timing: %s") any decay timing but
    // "decay_with_data".
    explicit PersistencePlotWidget(SpecAController* controller,
                                   const QString& decay_timing = QStringLiteral("decay_with_data"),
                                   PersistenceDecayFn decay_fn = decay_fn_LINEAR,
                                   const QVector<double>& decay_args = {10},
                                   WaterfallModel* data_model = nullptr, QWidget* parent = nullptr);

    void onNewModelData(const WaterfallRow& row);
    // Draws one curve into the persistence image (x in Hz, y in dBm; non-finite values break
    // the curve).
    void plot(const QVector<double>& x, const QVector<double>& y);
    // Forgets the accumulated image; the next row starts afresh.
    void reset_plot();
    void plot_changed(const OptionMap& state, const QStringList& changed);

    // Takes the spectrum plot's look: backgrounds, grid, axis pens and labels.
    void follow_look_of(const QCustomPlot* spectral);
    // Grid positions (and left-axis texts) as the spectrum plot has them.
    void set_ticks(const QVector<double>& x_ticks, const QVector<double>& y_ticks,
                   const QVector<QString>& y_texts);

    PlotGradientWidget* gradient_editor() const { return m_editor; }
    // The colour table in use: the editor's table with entry 0 the background colour.
    QVector<QRgb> colour_table() const { return m_table; }
    // Accumulated brightness (0..1) of plot-area pixel (column, row from the top); -1 when there
    // is no accumulated image or the pixel is outside it.
    float accumulated(int column, int row) const;
    QSize accumulated_size() const { return QSize(m_acc_w, m_acc_h); }
    // The coloured image drawn over the plot area (transparent where nothing shows), as the next
    // frame shows it.
    QImage persistence_image() const;
    double tick() const { return m_tick; }
    // The plot area's pixels the last row's curve passed through, as (column, row from the top)
    // pairs in no particular order (for tests).
    std::vector<QPoint> last_hits() const;

    // Colours the image for the frame being drawn, if rows came since (the image item's drawing).
    void colour_for_frame() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void update_persistent_image(const QVector<double>& x, const QVector<double>& y);
    // The rows (from the top, fractional) each plot-area column's part of the curve spans:
    // m_span_lo..m_span_hi, +inf..-inf where the curve does not pass.
    void curve_spans(const QVector<double>& x, const QVector<double>& y, int w, int h);
    // The same, point by point: for keys that are not ascending or not all finite.
    void curve_spans_point_by_point(const QVector<double>& x, const QVector<double>& y, int w,
                                    int h);
    // For ascending finite keys: the first point of each column (m_column_start), kept while the
    // keys, the range and the width stay; false when the keys do not allow it.
    bool lay_out_columns(const QVector<double>& x, int w);
    // Brightness `age` rows after a hit (0: hit by the newest row).
    float value_at_age(quint32 age) const;
    // The colour of each age up to the first that shows nothing (m_age_colour).
    void build_age_colours() const;
    void recolour();
    void onGradientChangeFinished();
    void set_table_from_editor();

    SpecAController* m_controller;
    QColor m_background = Qt::black;
    PersistenceDecayFn m_decay_fn;
    QVector<double> m_decay_args;
    WaterfallModel* m_model = nullptr;
    PersistenceImageItem* m_item = nullptr;
    // The row that last hit each plot-area pixel (0: none since the image started), row-major.
    std::vector<quint32> m_hit;
    int m_acc_w = 0;
    int m_acc_h = 0;
    std::vector<double> m_span_lo;
    std::vector<double> m_span_hi;
    // Column layout of the keys last seen (shared with them, so they cannot change unseen).
    QVector<double> m_layout_keys;
    QCPRange m_layout_range;
    int m_layout_width = -1;
    bool m_layout_ok = false;
    std::vector<int> m_column_start;
    // Per band of BAND_ROWS pixel rows: the last row that hit it, and whether the coloured image
    // shows anything there.
    static constexpr int BAND_SHIFT = 3;
    std::vector<quint32> m_band_hit;
    mutable std::vector<bool> m_band_shown;
    // Brightness per age (grown as needed) and the colour per age; ages from
    // m_age_colour.size() - 1 on show the last entry.
    mutable std::vector<float> m_age_value;
    mutable std::vector<QRgb> m_age_colour;
    mutable bool m_age_colours_stale = true;
    mutable QImage m_argb;
    mutable bool m_colours_stale = true;
    double m_tick = 0;
    // The plot area must be laid out again before it is used (size, ticks or ranges changed).
    bool m_layout_stale = true;
    PlotGradientWidget* m_editor = nullptr;
    QVector<QRgb> m_table;
    // The table as drawn: entries equal to the background are transparent.
    QVector<QRgb> m_draw_table;
    bool m_reset_requested = false;
    bool m_construction_complete = false;
    OptionMap m_plot_options;
    QSharedPointer<QCPAxisTickerText> m_bottom_ticker;
    QSharedPointer<QCPAxisTickerText> m_left_ticker;
    QSharedPointer<QCPAxisTickerText> m_right_ticker;
};

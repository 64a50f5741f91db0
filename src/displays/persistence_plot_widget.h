#pragma once
// PersistencePlotWidget: where the spectrum has been recently. Every new row of the waterfall
// model leaves a full-brightness trace on an accumulating image of the plot area, and older
// traces fade with a decay function. The image is shown through the gradient editor's colour
// table on top of the plot area; pixels that were never hit, or have faded out, stay transparent
// so the grid shows through. Frequencies in Hz on x, powers in dBm on y. GUI thread only.

#include "core/types/ordered_map.h"
#include "displays/waterfall_model.h"

#include <qcustomplot.h>

#include <QImage>
#include <QRgb>
#include <QVector>

#include <functional>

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

class PersistencePlotWidget : public QCustomPlot {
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
    // The coloured image drawn over the plot area (transparent where nothing shows).
    QImage persistence_image() const { return m_argb; }
    double tick() const { return m_tick; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void update_persistent_image(const QVector<double>& x, const QVector<double>& y);
    // The curve's pixels in a plot-area mask (1 = hit), drawn from the curve alone.
    void rasterise(const QVector<double>& x, const QVector<double>& y, int w, int h);
    void recolour();
    void onGradientChangeFinished();
    void set_table_from_editor();

    SpecAController* m_controller;
    QColor m_background = Qt::black;
    PersistenceDecayFn m_decay_fn;
    QVector<double> m_decay_args;
    WaterfallModel* m_model = nullptr;
    PersistenceImageItem* m_item = nullptr;
    QVector<float> m_accum;
    int m_acc_w = 0;
    int m_acc_h = 0;
    QVector<quint8> m_mask;
    QVector<double> m_span_lo;
    QVector<double> m_span_hi;
    QImage m_argb;
    double m_tick = 0;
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

/*
 * Turns a stream of spectrum curves into a fading picture over the plot area. Each row from the
 * model passes through onNewModelData and plot to update_persistent_image, which rasterises the
 * curve into a 0/1 mask, decays the accumulated brightness by one tick, adds the mask and clamps
 * the sum. recolour then maps brightness through the drawing table into m_argb, which the image
 * item paints in place. A gradient change rebuilds the tables and recolours the same brightness
 * without a new row. Resets only drop the accumulation and set a flag; the next drawn row does the
 * rest.
 */
#include "displays/persistence_plot_widget.h"

#include "core/controller.h"
#include "widgets/gradient_editor.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// The gradient arriving from the options is registered under this preset name and then loaded by
// it, so each new one goes through the same name.
const QString CONFIG_PRESET = QStringLiteral("config");

} // namespace

// The persistence image stretched over the visible range; it never takes part in autoscaling
// and never answers clicks.
class PersistenceImageItem : public QCPAbstractItem {
public:
    explicit PersistenceImageItem(QCustomPlot* plot)
        : QCPAbstractItem(plot), top_left(createPosition(QStringLiteral("topLeft"))),
          bottom_right(createPosition(QStringLiteral("bottomRight"))) {
        setSelectable(false);
    }

    double selectTest(const QPointF&, bool, QVariant* = nullptr) const override { return -1; }

    // The widget's image, drawn in place: sharing it would make every update copy 4 MB.
    const QImage* image = nullptr;
    // Both corners are in axis coordinates and become pixels only at draw time, so a picture
    // already made moves and stretches with the axes when a range changes.
    QCPItemPosition* const top_left;
    QCPItemPosition* const bottom_right;

protected:
    void draw(QCPPainter* painter) override {
        if (!image || image->isNull())
            return;
        // normalized() keeps width and height positive even when an axis runs backwards.
        const QRectF target =
            QRectF(top_left->pixelPosition(), bottom_right->pixelPosition()).normalized();
        painter->drawImage(target, *image);
    }
};

void decay_fn_EXPONENTIAL(double t_now, double t_prev, const QVector<double>& args,
                          QVector<float>& image) {
    const double h = args.value(0, 10);
    // With a half-life of 10, one tick multiplies by 0.5^0.1, about 0.933, and ten ticks halve the
    // value. It approaches zero without going below it.
    const float factor = static_cast<float>(std::pow(0.5, (t_now - t_prev) / h));
    float* p = image.data();
    const int n = image.size();
    for (int i = 0; i < n; ++i)
        p[i] *= factor;
}

void decay_fn_LINEAR(double t_now, double t_prev, const QVector<double>& args,
                     QVector<float>& image) {
    const double h = args.value(0, 10);
    // With h = 10 one tick takes off 1 / 20 = 0.05, so a full pixel is at half after 10 ticks and
    // at zero after 20. Values may go negative here; update_persistent_image clamps them after
    // adding the new row.
    const float step = static_cast<float>((t_now - t_prev) / (2 * h));
    float* p = image.data();
    const int n = image.size();
    for (int i = 0; i < n; ++i)
        p[i] -= step;
}

PersistencePlotWidget::PersistencePlotWidget(SpecAController* controller,
                                             const QString& decay_timing,
                                             PersistenceDecayFn decay_fn,
                                             const QVector<double>& decay_args,
                                             WaterfallModel* data_model, QWidget* parent)
    : QCustomPlot(parent), m_controller(controller), m_decay_fn(std::move(decay_fn)),
      m_decay_args(decay_args), m_model(data_model) {
    if (decay_timing != QLatin1String("decay_with_data"))
        throw std::invalid_argument(
            QStringLiteral("Unsupported decay timing: %1").arg(decay_timing).toStdString());
    // Calling an empty std::function throws, so a missing decay function is replaced before the
    // first row can use it.
    if (!m_decay_fn)
        m_decay_fn = decay_fn_LINEAR;
    setObjectName(QStringLiteral("persistence_plot"));
    setContextMenuPolicy(Qt::NoContextMenu);
    setInteractions(QCP::Interactions());
    setBackground(m_background);
    axisRect()->setBackground(m_background);
    if (m_controller)
        connect(m_controller, &SpecAController::plot_change, this,
                &PersistencePlotWidget::plot_changed);

    m_editor = new PlotGradientWidget(this, QStringLiteral("right"));
    m_editor->setObjectName(QStringLiteral("persistence_gradient_editor"));
    QPalette p = m_editor->palette();
    p.setColor(QPalette::Window, Qt::black);
    m_editor->setPalette(p);
    m_editor->setAutoFillBackground(true);
    m_editor->move(0, 0);
    m_editor->resize(m_editor->sizeHint());
    connect(m_editor, &GradientEditor::sigGradientChangeFinished, this,
            &PersistencePlotWidget::onGradientChangeFinished);
    // Needs m_editor, and must run before any row is drawn because recolour indexes the table
    // without checking its size.
    set_table_from_editor();

    if (m_model) {
        connect(m_model, &WaterfallModel::sigNewDataRow, this,
                &PersistencePlotWidget::onNewModelData);
        // A new frequency axis makes the old traces meaningless.
        connect(m_model, &WaterfallModel::sigReset, this, [this] { reset_plot(); });
    }
    // Until this is set, reset_plot returns at once, so an event arriving during construction
    // leaves the state alone.
    m_construction_complete = true;
}

void PersistencePlotWidget::set_table_from_editor() {
    m_table = m_editor->lookup_table(TABLE_POINTS);
    m_table[0] = m_background.rgb();
    m_draw_table = m_table;
    const QRgb background = m_background.rgb() | 0xFF000000u;
    // Alpha is ignored in the comparison: any entry with the background's colour, not just entry
    // 0, becomes 0, which is fully transparent in the premultiplied image. The others are made
    // opaque, so 0x80FF0000 becomes 0xFFFF0000 and needs no premultiplying.
    for (QRgb& c : m_draw_table)
        c = (c | 0xFF000000u) == background ? 0u : (c | 0xFF000000u);
}

void PersistencePlotWidget::follow_look_of(const QCustomPlot* spectral) {
    setBackground(spectral->background());
    axisRect()->setBackground(spectral->axisRect()->background());
    // Text tickers put ticks only at the positions they are given. set_ticks does nothing until
    // these exist, so this method has to be called first.
    m_bottom_ticker = QSharedPointer<QCPAxisTickerText>::create();
    m_left_ticker = QSharedPointer<QCPAxisTickerText>::create();
    m_right_ticker = QSharedPointer<QCPAxisTickerText>::create();
    xAxis->setTicker(m_bottom_ticker);
    yAxis->setTicker(m_left_ticker);
    yAxis2->setTicker(m_right_ticker);
    const QCPAxis* from[] = {spectral->xAxis, spectral->yAxis, spectral->xAxis2, spectral->yAxis2};
    QCPAxis* to[] = {xAxis, yAxis, xAxis2, yAxis2};
    for (int i = 0; i < 4; ++i) {
        to[i]->setVisible(true);
        to[i]->setLabel(from[i]->label());
        to[i]->setLabelColor(from[i]->labelColor());
        to[i]->setTickLabelColor(from[i]->tickLabelColor());
        to[i]->setTickLabels(from[i]->tickLabels());
        to[i]->setSubTicks(false);
        to[i]->setBasePen(from[i]->basePen());
        to[i]->setTickPen(from[i]->tickPen());
        to[i]->grid()->setVisible(from[i]->grid()->visible());
        to[i]->grid()->setPen(from[i]->grid()->pen());
        to[i]->grid()->setSubGridVisible(false);
        to[i]->grid()->setZeroLinePen(Qt::NoPen);
    }
    // These come after the loop because it has just copied the spectrum plot's tick label
    // settings. Only the left axis keeps the copied setting.
    xAxis2->setTicks(false);
    xAxis2->setTickLabels(false);
    yAxis2->setTickLabels(false);
    xAxis->setTickLabels(false);
}

void PersistencePlotWidget::set_ticks(const QVector<double>& x_ticks,
                                      const QVector<double>& y_ticks,
                                      const QVector<QString>& y_texts) {
    if (!m_bottom_ticker)
        return;
    // The ticker pairs positions with labels one to one, so blank strings of equal count give grid
    // lines without text.
    m_bottom_ticker->setTicks(x_ticks, QVector<QString>(x_ticks.size()));
    m_left_ticker->setTicks(y_ticks, y_texts);
    m_right_ticker->setTicks(y_ticks, QVector<QString>(y_ticks.size()));
    if (isVisible())
        replot(rpQueuedReplot);
}

void PersistencePlotWidget::onNewModelData(const WaterfallRow& row) {
    // Hidden (only the waterfall is on), the 500 000-point update would be GUI time for nothing;
    // the image starts afresh when it is shown.
    if (!m_model || !isVisible())
        return;
    const auto x = m_model->get_x_data();
    if (!x)
        return;
    plot(*x, row.power);
}

void PersistencePlotWidget::plot(const QVector<double>& x, const QVector<double>& y) {
    update_persistent_image(x, y);
}

void PersistencePlotWidget::reset_plot() {
    if (!m_construction_complete)
        return;
    m_accum.clear();
    m_acc_w = 0;
    m_acc_h = 0;
    // The old picture stays on screen until the next row, since recolour does nothing while the
    // accumulation is empty. m_tick keeps counting across resets.
    m_reset_requested = true;
}

void PersistencePlotWidget::showEvent(QShowEvent* event) {
    QCustomPlot::showEvent(event);
    reset_plot();
}

void PersistencePlotWidget::resizeEvent(QResizeEvent* event) {
    QCustomPlot::resizeEvent(event);
    // The accumulation has one value per plot-area pixel, so it does not fit a new size.
    reset_plot();
}

void PersistencePlotWidget::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_options = state;
    if (!changed.contains(QStringLiteral("persist_ticks")))
        return;
    const auto gradient = Gradient::from_ticks_value(state.value(QStringLiteral("persist_ticks")));
    if (!gradient)
        return;
    GradientEditor::addPreset(CONFIG_PRESET, *gradient);
    if (changed.contains(QStringLiteral("config"))) {
        // This path returns without rebuilding the tables itself. The editor's signals stay on,
        // and its change-finished signal leads to onGradientChangeFinished, which does that and
        // also hands the ticks to the controller.
        m_editor->loadPreset(CONFIG_PRESET);
        return;
    }
    {
        // Blocking keeps a load that came from the controller from being sent back to it. It
        // silences the handler too, so the tables and picture are refreshed by hand below.
        const QSignalBlocker quiet(m_editor);
        m_editor->loadPreset(CONFIG_PRESET);
    }
    set_table_from_editor();
    recolour();
}

void PersistencePlotWidget::onGradientChangeFinished() {
    if (m_controller)
        m_controller->apply_plot_options(
            {{QStringLiteral("persist_ticks"), m_editor->gradient().ticks_value()}});
    set_table_from_editor();
    recolour();
}

float PersistencePlotWidget::accumulated(int column, int row) const {
    if (m_accum.isEmpty() || column < 0 || row < 0 || column >= m_acc_w || row >= m_acc_h)
        return -1;
    // Rows are stored one after another from the top: in an image 100 wide, column 3 of row 2 is
    // element 203.
    return m_accum.at(row * m_acc_w + column);
}

// Works column by column: it keeps the lowest and highest pixel height the curve reaches in each
// column, then fills the rows between. Steep flanks therefore come out as unbroken vertical runs
// however few points they have.
void PersistencePlotWidget::rasterise(const QVector<double>& x, const QVector<double>& y, int w,
                                      int h) {
    m_mask.fill(0, w * h);
    // A column the curve never touches keeps +infinity and -infinity, which the fill loop skips
    // before converting anything to int.
    m_span_lo.fill(std::numeric_limits<double>::infinity(), w);
    m_span_hi.fill(-std::numeric_limits<double>::infinity(), w);
    const QCPRange xr = xAxis->range();
    const QCPRange yr = yAxis->range();
    if (xr.size() <= 0 || yr.size() <= 0)
        return;
    const double xs = w / xr.size();
    const double ys = h / yr.size();
    double* lo = m_span_lo.data();
    double* hi = m_span_hi.data();
    auto mark = [&](int c, double py) {
        lo[c] = py < lo[c] ? py : lo[c];
        hi[c] = py > hi[c] ? py : hi[c];
    };
    const int n = std::min(x.size(), y.size());
    const double* xp = x.constData();
    const double* yp = y.constData();
    bool have_prev = false;
    double px0 = 0;
    double py0 = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(xp[i]) || !std::isfinite(yp[i])) {
            have_prev = false;
            continue;
        }
        // Pixel rows count downwards, hence upper minus value. For 100 to 200 Hz on 500 columns,
        // 150 Hz lands at 250; for -100 to 0 dBm on 400 rows, -25 dBm lands at 100.
        const double px1 = (xp[i] - xr.lower) * xs;
        const double py1 = (yr.upper - yp[i]) * ys;
        // The first point after a gap marks its own pixel, so a lone point between two non-finite
        // ones still shows.
        if (!have_prev) {
            if (px1 >= 0 && px1 < w)
                mark(static_cast<int>(px1), py1);
        } else {
            const double left = std::min(px0, px1);
            const double right = std::max(px0, px1);
            // floor, not a plain cast: -0.5 must become column -1, as truncation would put it in
            // column 0.
            const int c0 = static_cast<int>(std::floor(left));
            const int c1 = static_cast<int>(std::floor(right));
            // Handling a single column apart also keeps the slope below from dividing by zero when
            // both points share one x.
            if (c0 == c1) {
                if (c0 >= 0 && c0 < w) {
                    mark(c0, py0);
                    mark(c0, py1);
                }
            } else if (c1 >= 0 && c0 < w) {
                // The segment crosses columns: each column gets the part of it inside.
                const double slope = (py1 - py0) / (px1 - px0);
                for (int c = std::max(c0, 0); c <= std::min(c1, w - 1); ++c) {
                    // From (2.5, 10) to (4.5, 30) the slope is 10: column 2 gets 10 to 15, column
                    // 3 gets 15 to 25 and column 4 gets 25 to 30. The formula holds for either
                    // direction of travel.
                    const double a = std::max<double>(c, left);
                    const double b = std::min<double>(c + 1, right);
                    mark(c, py0 + (a - px0) * slope);
                    mark(c, py0 + (b - px0) * slope);
                }
            }
        }
        px0 = px1;
        py0 = py1;
        have_prev = true;
    }
    quint8* m = m_mask.data();
    for (int c = 0; c < w; ++c) {
        // Skips spans wholly above or below the plot area; clamping them instead would draw a
        // false line along the edge.
        if (hi[c] < 0 || lo[c] >= h)
            continue;
        const int r0 = std::max(0, static_cast<int>(std::floor(lo[c])));
        const int r1 = std::min(h - 1, static_cast<int>(std::floor(hi[c])));
        for (int r = r0; r <= r1; ++r)
            m[r * w + c] = 1;
    }
}

void PersistencePlotWidget::update_persistent_image(const QVector<double>& x,
                                                    const QVector<double>& y) {
    if (width() <= 0 || height() <= 0)
        return;
    // The plot area as it will be drawn (ranges and tick labels may have moved it).
    updateLayout();
    const QRect area = axisRect()->rect();
    const int w = area.width();
    const int h = area.height();
    if (w <= 0 || h <= 0)
        return;
    if (!m_item || m_reset_requested) {
        if (!m_item)
            m_item = new PersistenceImageItem(this);
        m_argb.fill(0u);
        // The item points at the member itself, so it stays valid when recolour assigns a new
        // image to m_argb.
        m_item->image = &m_argb;
        m_reset_requested = false;
    }

    rasterise(x, y, w, h);

    const double t_prev = m_tick;
    // Time is counted in drawn rows, not seconds: rows skipped while hidden cause no fading.
    const double t_now = t_prev + 1;
    m_tick = t_now;
    if (m_accum.isEmpty())
        m_accum.fill(0.0f, w * h);
    else
        m_decay_fn(t_now, t_prev, m_decay_args, m_accum);

    float* acc = m_accum.data();
    const quint8* mask = m_mask.constData();
    // Also taken after a reset, which zeroes the stored size. Old values laid out for another
    // width would land on the wrong pixels, so the new mask replaces them all.
    if (m_acc_w != w || m_acc_h != h || m_accum.size() != w * h) {
        m_accum.resize(w * h);
        acc = m_accum.data();
        for (int i = 0; i < w * h; ++i)
            acc[i] = mask[i];
        m_acc_w = w;
        m_acc_h = h;
    } else {
        for (int i = 0; i < w * h; ++i) {
            // A hit on a pixel at 0.7 gives 1.7 and is held at 1. Without the lower bound, linear
            // decay would push unhit pixels ever further below zero and later hits would not show.
            const float v = acc[i] + mask[i];
            acc[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        }
    }
    recolour();
}

void PersistencePlotWidget::recolour() {
    // Before the first row and after a reset there is nothing to colour; a changed gradient then
    // waits in the tables for the next row.
    if (!m_item || m_accum.isEmpty())
        return;
    const int w = m_acc_w;
    const int h = m_acc_h;
    // A new image starts uninitialised, which is fine because the loop below writes every pixel.
    if (m_argb.size() != QSize(w, h))
        m_argb = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    // A fixed range of 0 to 1: a row without hits leaves faded pixels faded, and an all-zero
    // image is simply transparent.
    const QRgb* table = m_draw_table.constData();
    const float* acc = m_accum.constData();
    for (int r = 0; r < h; ++r) {
        auto* line = reinterpret_cast<QRgb*>(m_argb.scanLine(r));
        const float* src = acc + r * w;
        for (int c = 0; c < w; ++c) {
            int k = static_cast<int>(src[c] * TABLE_POINTS);
            // 0.5 gives entry 128, and 1.0 gives 256, held at 255. Anything under 1/256 falls to
            // entry 0 and is transparent, so with exponential decay and a half-life of 10 a trace
            // vanishes after a little over 80 rows.
            k = k < 0 ? 0 : (k > TABLE_POINTS - 1 ? TABLE_POINTS - 1 : k);
            line[c] = table[k];
        }
    }
    const QCPRange xr = xAxis->range();
    const QCPRange yr = yAxis->range();
    // Row 0 of the image is the top, so the top left corner takes the upper power limit.
    m_item->top_left->setCoords(xr.lower, yr.upper);
    m_item->bottom_right->setCoords(xr.upper, yr.lower);
    replot(rpQueuedReplot);
}

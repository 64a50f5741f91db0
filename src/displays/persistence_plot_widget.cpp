/*
 * Turns each spectrum curve into row numbers stamped on a pixel grid, then colours that grid by
 * age when the plot is drawn. A row runs from onNewModelData or plot to update_persistent_image,
 * which settles the layout, finds the rows the curve spans in each column, stamps them and marks
 * the colours stale. The image item's draw calls back into colour_for_frame, so several rows
 * between two frames cost one colouring pass. Both halves share m_hit, the per-band summaries and
 * m_tick; a reset empties the grid, and the next row allocates it again at the current size.
 */
#include "displays/persistence_plot_widget.h"

#include "core/controller.h"
#include "displays/plot_tools.h"
#include "widgets/gradient_editor.h"
#include "widgets/gui_style.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Name under which plot_changed registers the gradient from the shared options in the editor;
// storing and loading must use the same one.
const QString CONFIG_PRESET = QStringLiteral("config");
// Longest table of brightness per age: a decay that has not faded out by then is taken as
// holding the last value.
constexpr quint32 MAX_AGES = 1u << 16;
// Ticks are counted in 32 bits; well before they run out the image starts afresh (at a thousand
// rows a second, after some seven weeks).
constexpr double LAST_TICK = 4.0e9;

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

    // QCustomPlot reads a negative distance as "not hit", so clicks pass through the image.
    double selectTest(const QPointF&, bool, QVariant* = nullptr) const override { return -1; }

    // The widget's image, drawn in place: sharing it would make every update copy 4 MB.
    const QImage* image = nullptr;
    // Asked to bring the image up to date just before it is drawn; with no owner the image is
    // drawn as it stands.
    const PersistencePlotWidget* owner = nullptr;
    QCPItemPosition* const top_left;
    QCPItemPosition* const bottom_right;

protected:
    // The colouring comes before the null test because the first colouring is what allocates the
    // image. The pointer stays valid through that, since it refers to the widget's member and not
    // to its pixels.
    void draw(QCPPainter* painter) override {
        if (owner)
            owner->colour_for_frame();
        if (!image || image->isNull())
            return;
        // The corners are held in plot coordinates and turned into pixels here. A reversed axis
        // would give a negative width or height, which normalized() turns positive.
        const QRectF target =
            QRectF(top_left->pixelPosition(), bottom_right->pixelPosition()).normalized();
        painter->drawImage(target, *image);
    }
};

// Multiplies by one factor for the whole step, with a half-life of 10 when no argument is given.
// With h = 10 one tick gives 0.5^0.1, about 0.933, and ten ticks give 0.5.
void decay_fn_EXPONENTIAL(double t_now, double t_prev, const QVector<double>& args,
                          QVector<float>& image) {
    const double h = args.value(0, 10);
    const float factor = static_cast<float>(std::pow(0.5, (t_now - t_prev) / h));
    float* p = image.data();
    const int n = image.size();
    for (int i = 0; i < n; ++i)
        p[i] *= factor;
}

// Subtracts the same amount from each pixel and may go below 0; value_at_age does the clipping.
// With h = 10 a tick takes off 1 / 20 = 0.05, so full brightness is halved after 10 rows and gone
// after 20.
void decay_fn_LINEAR(double t_now, double t_prev, const QVector<double>& args,
                     QVector<float>& image) {
    const double h = args.value(0, 10);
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
    : LivePlot(parent), m_controller(controller), m_decay_fn(std::move(decay_fn)),
      m_decay_args(decay_args), m_model(data_model) {
    if (decay_timing != QLatin1String("decay_with_data"))
        throw std::invalid_argument(
            QStringLiteral("Unsupported decay timing: %1").arg(decay_timing).toStdString());
    // An empty std::function would throw when value_at_age calls it, so it is replaced by the
    // linear decay.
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
    fill_background(m_editor, Qt::black);
    m_editor->move(0, 0);
    m_editor->resize(m_editor->sizeHint());
    connect(m_editor, &GradientEditor::sigGradientChangeFinished, this,
            &PersistencePlotWidget::onGradientChangeFinished);
    // Needs the editor made above, and fills the tables before the first row can ask for colours.
    set_table_from_editor();

    // Only the image follows the rows; the frame, grid and axes are drawn again when they change.
    set_live_layers({layer(QStringLiteral("main"))});
    // A new range can change the tick labels and with them the margins, so the plot area may have
    // moved. A finished layout, whoever asked for it, clears the mark again.
    auto layout_moved = [this] { m_layout_stale = true; };
    for (QCPAxis* axis : {xAxis, yAxis})
        connect(axis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, layout_moved);
    connect(this, &QCustomPlot::afterLayout, this, [this] { m_layout_stale = false; });

    // Without a model the widget still works, fed through plot().
    if (m_model) {
        connect(m_model, &WaterfallModel::sigNewDataRow, this,
                &PersistencePlotWidget::onNewModelData);
        // A new frequency axis makes the old traces meaningless.
        connect(m_model, &WaterfallModel::sigReset, this, [this] { reset_plot(); });
    }
    // Set last: until then reset_plot returns at once.
    m_construction_complete = true;
}

// Builds two tables: m_table for callers, and m_draw_table with each entry either fully opaque or
// 0. On a black background 0xFF000000 becomes 0 and 0xFFFF0000 stays. Opaque or zero values are
// also valid as they are in the premultiplied image format. The brightness per age does not depend
// on colours, so m_age_value is kept.
void PersistencePlotWidget::set_table_from_editor() {
    m_table = m_editor->lookup_table(TABLE_POINTS);
    m_table[0] = m_background.rgb();
    m_draw_table = m_table;
    const QRgb background = m_background.rgb() | 0xFF000000u;
    for (QRgb& c : m_draw_table)
        c = (c | 0xFF000000u) == background ? 0u : (c | 0xFF000000u);
    m_age_colours_stale = true;
    m_colours_stale = true;
}

void PersistencePlotWidget::follow_look_of(const QCustomPlot* spectral) {
    setBackground(spectral->background());
    axisRect()->setBackground(spectral->axisRect()->background());
    // The text tickers made here are what set_ticks fills; before this call set_ticks does
    // nothing.
    m_bottom_ticker = QSharedPointer<QCPAxisTickerText>::create();
    m_left_ticker = QSharedPointer<QCPAxisTickerText>::create();
    m_right_ticker = QSharedPointer<QCPAxisTickerText>::create();
    xAxis->setTicker(m_bottom_ticker);
    yAxis->setTicker(m_left_ticker);
    yAxis2->setTicker(m_right_ticker);
    const QCPAxis* from[] = {spectral->xAxis, spectral->yAxis, spectral->xAxis2, spectral->yAxis2};
    QCPAxis* to[] = {xAxis, yAxis, xAxis2, yAxis2};
    // The two arrays pair up by index, so their order must match.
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
    // These override what the loop just copied and so must follow it: the left axis is the one
    // that can still show tick labels.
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
    // The empty strings give each position a matching label, so ticks and grid lines appear
    // without text.
    m_bottom_ticker->setTicks(x_ticks, QVector<QString>(x_ticks.size()));
    m_left_ticker->setTicks(y_ticks, y_texts);
    m_right_ticker->setTicks(y_ticks, QVector<QString>(y_ticks.size()));
    m_layout_stale = true;
    // A hidden plot needs no drawing, as showEvent marks the layout stale again. Queued replots
    // merge, so several calls in a row cost one.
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

// Unlike onNewModelData, this draws whether or not the widget is visible.
void PersistencePlotWidget::plot(const QVector<double>& x, const QVector<double>& y) {
    update_persistent_image(x, y);
}

// Empties the grid without allocating a new one, so a burst of resize events stays cheap. Until
// the next row, accumulated() gives -1 and colour_for_frame returns early, which leaves the old
// coloured image in place; the next row blanks it.
void PersistencePlotWidget::reset_plot() {
    if (!m_construction_complete)
        return;
    m_hit.clear();
    m_band_hit.clear();
    m_band_shown.clear();
    m_acc_w = 0;
    m_acc_h = 0;
    m_reset_requested = true;
    m_colours_stale = true;
}

// Rows that came while hidden were dropped and not counted, so the ages of older traces would be
// too low; the image therefore starts empty.
void PersistencePlotWidget::showEvent(QShowEvent* event) {
    LivePlot::showEvent(event);
    m_layout_stale = true;
    reset_plot();
}

// Stamps belong to pixels of the old size and cannot be carried over to the new one.
void PersistencePlotWidget::resizeEvent(QResizeEvent* event) {
    LivePlot::resizeEvent(event);
    m_layout_stale = true;
    reset_plot();
}

void PersistencePlotWidget::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_options = state;
    if (!changed.contains(QStringLiteral("persist_ticks")))
        return;
    // A value that does not give a gradient leaves the current one in use.
    const auto gradient = Gradient::from_ticks_value(state.value(QStringLiteral("persist_ticks")));
    if (!gradient)
        return;
    GradientEditor::addPreset(CONFIG_PRESET, *gradient);
    if (changed.contains(QStringLiteral("config"))) {
        // Signals stay on here, so a sigGradientChangeFinished from the load runs
        // onGradientChangeFinished, which passes the ticks to the controller and refreshes the
        // tables.
        m_editor->loadPreset(CONFIG_PRESET);
        return;
    }
    {
        // Blocked so that loading the preset does not come back as an edit and send persist_ticks
        // to the controller again. The handler does not run then, so the table and colours are
        // refreshed by hand below.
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

// Tells "no such pixel" (-1) from "never hit" (0). A pixel hit by the newest row has age 0 and
// gives 1.
float PersistencePlotWidget::accumulated(int column, int row) const {
    if (m_hit.empty() || column < 0 || row < 0 || column >= m_acc_w || row >= m_acc_h)
        return -1;
    const quint32 hit = m_hit[size_t(row) * size_t(m_acc_w) + size_t(column)];
    if (hit == 0)
        return 0.0f;
    return value_at_age(quint32(m_tick) - hit);
}

std::vector<QPoint> PersistencePlotWidget::last_hits() const {
    std::vector<QPoint> out;
    // Before the first row the tick is 0, which is also the mark of an unhit pixel; the loop's
    // test of t keeps those from being reported.
    const quint32 t = quint32(m_tick);
    for (int r = 0; r < m_acc_h && t; ++r)
        for (int c = 0; c < m_acc_w; ++c)
            if (m_hit[size_t(r) * size_t(m_acc_w) + size_t(c)] == t)
                out.emplace_back(c, r);
    return out;
}

// The table grows by one decay step per age and is kept, because the decay function and its
// arguments are set once in the constructor. With the linear decay and h = 10 it holds 1, 0.95,
// 0.90 and so on. The function is given ages as its times, not the real ticks, so it should depend
// on their difference alone.
float PersistencePlotWidget::value_at_age(quint32 age) const {
    // value(k) = clip(decay(value(k - 1))), value(0) = 1: what a pixel hit once and then missed
    // by k rows holds, each row decaying it once and clipping it to 0..1.
    if (m_age_value.empty())
        m_age_value.push_back(1.0f);
    const quint32 wanted = std::min(age, MAX_AGES);
    // The decay function works on an image, so a single pixel stands in for one.
    QVector<float> one(1);
    while (m_age_value.size() <= wanted) {
        const quint32 k = quint32(m_age_value.size());
        one[0] = m_age_value.back();
        m_decay_fn(double(k), double(k - 1), m_decay_args, one);
        m_age_value.push_back(std::clamp(one[0], 0.0f, 1.0f));
    }
    return m_age_value[wanted];
}

void PersistencePlotWidget::build_age_colours() const {
    if (!m_age_colours_stale)
        return;
    m_age_colours_stale = false;
    m_age_colour.clear();
    // A fixed range of 0 to 1: a row without hits leaves faded pixels faded, and an all-zero
    // image is simply transparent.
    for (quint32 age = 0; age < MAX_AGES; ++age) {
        const float v = value_at_age(age);
        // Full brightness gives 1 x 256 = 256, one past the table, and is clamped to 255; 0.5
        // gives entry 128. With the linear decay and h = 10 the first entry is reached at age 20,
        // so the colour table ends with 21 entries.
        int k = static_cast<int>(v * TABLE_POINTS);
        k = k < 0 ? 0 : (k > TABLE_POINTS - 1 ? TABLE_POINTS - 1 : k);
        m_age_colour.push_back(m_draw_table.value(k));
        // Faded to the first entry with no way back: every older age looks the same.
        if (k == 0 && (age == 0 || value_at_age(age - 1) >= v))
            break;
    }
}

// Colours first, so the result includes rows no frame has shown yet. The returned copy keeps its
// pixels, since QImage detaches on the next write.
QImage PersistencePlotWidget::persistence_image() const {
    colour_for_frame();
    return m_argb;
}

// Const because drawing and persistence_image() both call it; what it changes is mutable cache.
// The stale flag makes repeated calls between rows free.
void PersistencePlotWidget::colour_for_frame() const {
    if (!m_colours_stale || m_hit.empty())
        return;
    m_colours_stale = false;
    build_age_colours();
    const int w = m_acc_w;
    const int h = m_acc_h;
    // A new image starts blank, so no band in it needs clearing.
    if (m_argb.size() != QSize(w, h)) {
        m_argb = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        m_argb.fill(0u);
        m_band_shown.assign(m_band_hit.size(), false);
    }
    const quint32 t = quint32(m_tick);
    const QRgb* colour = m_age_colour.data();
    // Ages from `last` on show the last colour; a pixel never hit shows nothing.
    const quint32 last = quint32(m_age_colour.size() - 1);
    const bool last_shows = m_age_colour.back() != 0u;
    for (size_t b = 0; b < m_band_hit.size(); ++b) {
        // Band 2 covers rows 16 to 23; the last band is cut off at the image height when that is
        // not a multiple of 8.
        const int r0 = int(b) << BAND_SHIFT;
        const int r1 = std::min(h, r0 + (1 << BAND_SHIFT));
        // The band's newest hit decides for all its pixels, as the others are at least as old. If
        // even that one has reached the transparent last entry, the whole band is blank and its
        // pixels need not be read.
        const bool live = m_band_hit[b] != 0 && (last_shows || t - m_band_hit[b] < last);
        if (!live) {
            // Nothing in this band shows any more: cleared once, then left alone.
            if (m_band_shown[b])
                for (int r = r0; r < r1; ++r)
                    std::fill_n(reinterpret_cast<QRgb*>(m_argb.scanLine(r)), w, 0u);
            m_band_shown[b] = false;
            continue;
        }
        m_band_shown[b] = true;
        for (int r = r0; r < r1; ++r) {
            auto* line = reinterpret_cast<QRgb*>(m_argb.scanLine(r));
            const quint32* hit = m_hit.data() + size_t(r) * size_t(w);
            for (int c = 0; c < w; ++c) {
                // For a pixel never hit this is t, a meaningless age, but the lookup stays inside
                // the table and line[c] then gets 0.
                const quint32 age = t - hit[c];
                const QRgb shown = colour[age < last ? age : last];
                line[c] = hit[c] != 0 ? shown : 0u;
            }
        }
    }
}

bool PersistencePlotWidget::lay_out_columns(const QVector<double>& x, int w) {
    const QCPRange xr = xAxis->range();
    // Holding a copy of the keys makes a writer detach from it, so the same shared data means
    // unchanged keys and no comparison of values is needed. A refusal is remembered in the same
    // way.
    if (x.isSharedWith(m_layout_keys) && xr == m_layout_range && w == m_layout_width)
        return m_layout_ok;
    m_layout_keys = x;
    m_layout_range = xr;
    m_layout_width = w;
    m_layout_ok = false;
    const int n = int(x.size());
    const double* xp = x.constData();
    // Equal neighbours are allowed; a key that steps back or is not finite would break the
    // bisection.
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(xp[i]) || (i > 0 && xp[i] < xp[i - 1]))
            return false;
    // The column of a point as the point-by-point drawing finds it; it only grows along the
    // keys, so each column's first point is found by bisection.
    const double xs = w / xr.size();
    // Kept as a double, so points far outside the view cannot overflow an int.
    auto column = [&](int i) { return std::floor((xp[i] - xr.lower) * xs); };
    // Entry c is the first point in column c or later, and entry w the first point right of the
    // view, so column c owns the points from entry c up to entry c + 1. For a range of 0 to 4, w =
    // 4 and keys 0.5, 1.5, 1.7, 3.2 the entries are 0, 1, 3, 3, 4, and column 2 is empty.
    m_column_start.assign(size_t(w) + 1, n);
    int from = 0;
    for (int c = 0; c <= w; ++c) {
        int lo = from, hi = n;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (column(mid) < c)
                lo = mid + 1;
            else
                hi = mid;
        }
        m_column_start[size_t(c)] = lo;
        from = lo;
    }
    m_layout_ok = true;
    return true;
}

void PersistencePlotWidget::curve_spans(const QVector<double>& x, const QVector<double>& y, int w,
                                        int h) {
    // An inverted span means "no curve here": the first mark replaces both ends, and a column left
    // this way is skipped when stamping. An empty axis range leaves all columns so.
    m_span_lo.assign(size_t(w), std::numeric_limits<double>::infinity());
    m_span_hi.assign(size_t(w), -std::numeric_limits<double>::infinity());
    const QCPRange xr = xAxis->range();
    const QCPRange yr = yAxis->range();
    if (xr.size() <= 0 || yr.size() <= 0)
        return;
    const int n = std::min(x.size(), y.size());
    // Arrays of unequal length go the slow way too, which uses their common part.
    if (x.size() != y.size() || !lay_out_columns(x, w)) {
        curve_spans_point_by_point(x, y, w, h);
        return;
    }
    const double xs = w / xr.size();
    const double ys = h / yr.size();
    const double* xp = x.constData();
    const double* yp = y.constData();
    double* lo = m_span_lo.data();
    double* hi = m_span_hi.data();
    const int* start = m_column_start.data();
    // Each column's own points: their highest and lowest value (rows grow downwards, so the
    // highest value is the top row).
    for (int c = 0; c < w; ++c) {
        const int a = start[c], b = start[c + 1];
        if (a >= b)
            continue;
        double vmin, vmax;
        column_extent(yp + a, b - a, vmin, vmax);
        if (!std::isfinite(vmin) || !std::isfinite(vmax)) {
            // Points that are not finite are not drawn (and break the line).
            vmin = std::numeric_limits<double>::infinity();
            vmax = -vmin;
            for (int i = a; i < b; ++i) {
                if (!std::isfinite(yp[i]))
                    continue;
                vmin = std::min(vmin, yp[i]);
                vmax = std::max(vmax, yp[i]);
            }
            if (vmin > vmax)
                continue;
        }
        // With a range of -100 to 0 dBm and h = 200 there are 2 rows per dB, so values of -30 to
        // -20 span rows 40 to 60.
        lo[c] = (yr.upper - vmax) * ys;
        hi[c] = (yr.upper - vmin) * ys;
    }
    // The segments from one column into the next (or into or out of the view): each column they
    // cross gets the part of them inside it.
    auto mark = [&](int c, double py) {
        lo[c] = py < lo[c] ? py : lo[c];
        hi[c] = py > hi[c] ? py : hi[c];
    };
    // Empty columns repeat the next point's index, so a segment crossing them would come up once
    // per column; remembering the index handles it once. Going up to c = w also catches the
    // segment that leaves the view on the right.
    int previous = -1;
    for (int c = 0; c <= w; ++c) {
        const int i = start[c];
        // A segment needs a point on both sides, so the first point and the end of the data give
        // none.
        if (i == previous || i <= 0 || i >= n)
            continue;
        previous = i;
        if (!std::isfinite(yp[i - 1]) || !std::isfinite(yp[i]))
            continue;
        const double px0 = (xp[i - 1] - xr.lower) * xs, px1 = (xp[i] - xr.lower) * xs;
        const double py0 = (yr.upper - yp[i - 1]) * ys, py1 = (yr.upper - yp[i]) * ys;
        const int c0 = static_cast<int>(std::floor(px0));
        const int c1 = static_cast<int>(std::floor(px1));
        // Within one column the extent found above already covers both ends. Past this test the
        // ends lie in different columns, so px1 - px0 is not zero in the slope.
        if (c0 == c1 || c1 < 0 || c0 >= w)
            continue;
        const double slope = (py1 - py0) / (px1 - px0);
        // A segment from (0.5, 10) to (2.5, 30) has slope 10 and gives column 0 rows 10 to 15,
        // column 1 rows 15 to 25 and column 2 rows 25 to 30.
        for (int k = std::max(c0, 0); k <= std::min(c1, w - 1); ++k) {
            const double left = std::max<double>(k, px0);
            const double right = std::min<double>(k + 1, px1);
            mark(k, py0 + (left - px0) * slope);
            mark(k, py0 + (right - px0) * slope);
        }
    }
}

// Relies on curve_spans having reset the spans and ruled out empty ranges. Each point is joined to
// the one before it, in either direction along x.
void PersistencePlotWidget::curve_spans_point_by_point(const QVector<double>& x,
                                                       const QVector<double>& y, int w, int h) {
    const QCPRange xr = xAxis->range();
    const QCPRange yr = yAxis->range();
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
        const double px1 = (xp[i] - xr.lower) * xs;
        const double py1 = (yr.upper - yp[i]) * ys;
        // The first point after a gap marks itself, so a lone finite point still shows.
        if (!have_prev) {
            if (px1 >= 0 && px1 < w)
                mark(static_cast<int>(px1), py1);
        } else {
            // Sorted so that columns are walked upwards even when the curve runs back; the slope
            // keeps the original direction and still gives the right rows.
            const double left = std::min(px0, px1);
            const double right = std::max(px0, px1);
            const int c0 = static_cast<int>(std::floor(left));
            const int c1 = static_cast<int>(std::floor(right));
            if (c0 == c1) {
                if (c0 >= 0 && c0 < w) {
                    mark(c0, py0);
                    mark(c0, py1);
                }
            } else if (c1 >= 0 && c0 < w) {
                // The segment crosses columns: each column gets the part of it inside.
                const double slope = (py1 - py0) / (px1 - px0);
                for (int c = std::max(c0, 0); c <= std::min(c1, w - 1); ++c) {
                    const double a = std::max<double>(c, left);
                    const double b = std::min<double>(c + 1, right);
                    mark(c, py0 + (a - px0) * slope);
                    mark(c, py0 + (b - px0) * slope);
                }
            }
        }
        // Kept for points outside the view too, so a segment that enters or crosses it is drawn.
        px0 = px1;
        py0 = py1;
        have_prev = true;
    }
}

void PersistencePlotWidget::update_persistent_image(const QVector<double>& x,
                                                    const QVector<double>& y) {
    if (width() <= 0 || height() <= 0)
        return;
    // The plot area as it will be drawn; laid out again only when something moved it.
    if (m_layout_stale) {
        // Must run before the plot area is read, because the margins decide its size.
        updateLayout();
        m_layout_stale = false;
    }
    const QRect area = axisRect()->rect();
    const int w = area.width();
    const int h = area.height();
    if (w <= 0 || h <= 0)
        return;
    if (!m_item || m_reset_requested) {
        if (!m_item) {
            // Made with the first row; the plot owns the item and deletes it.
            m_item = new PersistenceImageItem(this);
            m_item->owner = this;
        }
        m_argb.fill(0u);
        m_item->image = &m_argb;
        m_reset_requested = false;
    }
    if (m_tick >= LAST_TICK)
        reset_plot();
    // The area can change without a resize, for instance when wider tick labels move the margins,
    // so its size is compared for each row.
    if (m_acc_w != w || m_acc_h != h || m_hit.empty()) {
        m_hit.assign(size_t(w) * size_t(h), 0u);
        // Rounded up so that a partial last band is counted: a height of 100 gives 13 bands.
        m_band_hit.assign(size_t((h + (1 << BAND_SHIFT) - 1) >> BAND_SHIFT), 0u);
        // Marked as shown so that the next colouring clears whatever the image still holds in
        // bands without hits.
        m_band_shown.assign(m_band_hit.size(), true);
        m_acc_w = w;
        m_acc_h = h;
    }

    curve_spans(x, y, w, h);
    // Counted up before stamping, so the first row is 1 and 0 stays free to mean "never hit".
    m_tick += 1;
    const quint32 t = quint32(m_tick);
    // One pass over the curve's own pixels: each is stamped with this row.
    quint32* hit = m_hit.data();
    for (int c = 0; c < w; ++c) {
        const double top = m_span_lo[size_t(c)], bottom = m_span_hi[size_t(c)];
        // Skips curves wholly above or below the area, and columns without a curve, whose top is
        // infinite. This must precede the conversion to int.
        if (bottom < 0 || top >= h)
            continue;
        // Both end rows are included, and parts outside the area are cut off: a span of 2.3 to 4.0
        // stamps rows 2, 3 and 4.
        const int r0 = std::max(0, static_cast<int>(std::floor(top)));
        const int r1 = std::min(h - 1, static_cast<int>(std::floor(bottom)));
        quint32* p = hit + size_t(r0) * size_t(w) + size_t(c);
        for (int r = r0; r <= r1; ++r, p += w)
            *p = t;
        // Rows 6 to 17 touch bands 0, 1 and 2. A band left out here could be taken for faded, and
        // its new pixels would not be coloured.
        for (int b = r0 >> BAND_SHIFT; b <= r1 >> BAND_SHIFT; ++b)
            m_band_hit[size_t(b)] = t;
    }
    recolour();
}

void PersistencePlotWidget::recolour() {
    if (!m_item || m_hit.empty())
        return;
    m_colours_stale = true;
    // Pins the image to the ranges in force now, which are those the newest curve was placed with
    // when a row led here.
    const QCPRange xr = xAxis->range();
    const QCPRange yr = yAxis->range();
    m_item->top_left->setCoords(xr.lower, yr.upper);
    m_item->bottom_right->setCoords(xr.upper, yr.lower);
    // Drawn with the next frame; rows that come before it only stamp their pixels.
    refresh_live();
}

/*
 * Shows the spectrum's history as a scrolling image and keeps it lined up with a spectrum plot. A
 * new model row is stored if the widget is visible, then the colour levels are updated, then the
 * row goes to the renderer, whose finished images come back by signal to the image widget. The
 * image widget knows only pixels: it asks for times and frequencies through two functions set in
 * the container's constructor, and reports presses and wheel notches for the container to
 * interpret. Geometry flows from follow_plot or a resize through do_layout to update_range, which
 * gives the renderer and the frequency axis the same range. m_history_time decides between live
 * and looking back, and the rendering thread must be stopped before the widgets go.
 */
#include "displays/waterfall_widget.h"

#include "core/controller.h"
#include "displays/waterfall_axes.h"
#include "displays/waterfall_levels.h"
#include "displays/waterfall_toolbar.h"
#include "widgets/gradient_editor.h"
#include "widgets/gui_style.h"

#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QRubberBand>
#include <QTimer>
#include <QWheelEvent>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

// Name under which plot_changed registers the gradient from the plot options before loading it
// into the editor. The same word looked up in the list of changed options is an option key, not
// this preset.
const QString CONFIG_PRESET = QStringLiteral("config");
const QColor TIME_SCALE_TEXT{200, 200, 200};
// Partly transparent, so the image stays visible behind the time labels and the marker numbers,
// which share this background.
const QColor TIME_SCALE_BACK{0, 0, 0, 160};
constexpr int TIME_TICK_LENGTH = 6; // px

} // namespace

_WaterfallImageWidget::_WaterfallImageWidget(bool mouse_move_crosshair, bool mouse_click_crosshair,
                                             QWidget* parent)
    : QWidget(parent), m_move_crosshair(mouse_move_crosshair),
      m_click_crosshair(mouse_click_crosshair) {
    setObjectName(QStringLiteral("waterfall_image"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Qt no longer clears the widget before a paint, so paintEvent has to cover the damaged area
    // itself; that is why it fills black while there is no frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events would come only while a button is held, and the crosshair and
    // read-out could not follow a free pointer.
    setMouseTracking(true);
    m_h_line = new QRubberBand(QRubberBand::Line, this);
    m_h_line->setObjectName(QStringLiteral("waterfall_crosshair_h"));
    // Row -1 lies just outside the widget, so the line is shown but not seen until place_crosshair
    // first moves it; the vertical line starts the same way at column -1.
    m_h_line->setGeometry(-1, -1, width(), 1);
    m_v_line = new QRubberBand(QRubberBand::Line, this);
    m_v_line->setObjectName(QStringLiteral("waterfall_crosshair_v"));
    m_v_line->setGeometry(-1, -1, 1, height());
    m_h_line->show();
    m_v_line->show();
    m_readout = new QLabel(this);
    m_readout->setObjectName(QStringLiteral("waterfall_readout"));
    m_readout->setStyleSheet(
        QStringLiteral("QLabel { color: white; background-color: rgba(0, 0, 0, 170); "
                       "padding: 2px; }"));
    // The label can end up under a moving pointer; passing mouse events through keeps moves and
    // presses arriving at the image.
    m_readout->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_readout->hide();
}

void _WaterfallImageWidget::set_time_source(std::function<std::optional<double>(int)> time_at) {
    m_time_at = std::move(time_at);
}

void _WaterfallImageWidget::set_frequency_source(
    std::function<std::optional<double>(int)> frequency_at) {
    m_frequency_at = std::move(frequency_at);
}

QString _WaterfallImageWidget::time_label(double utc_seconds, int decimals) {
    static const QString formats[] = {QStringLiteral("HH:mm:ss"), QStringLiteral("HH:mm:ss.z"),
                                      QStringLiteral("HH:mm:ss.zz"),
                                      QStringLiteral("HH:mm:ss.zzz")};
    // Rounding down to whole milliseconds keeps a label from running ahead of its row: 12.3456 s
    // becomes 12345 ms. The clamp keeps the index inside the four formats whatever number of
    // decimals is asked for.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(utc_seconds * 1000)),
                                          Qt::UTC)
        .toString(formats[std::clamp(decimals, 0, 3)]);
}

QString _WaterfallImageWidget::readout_text(const QPoint& at) const {
    // Calling an empty std::function throws, so a source that was not set is treated like one that
    // has no answer.
    const std::optional<double> t = m_time_at ? m_time_at(at.y()) : std::nullopt;
    const std::optional<double> f = m_frequency_at ? m_frequency_at(at.x()) : std::nullopt;
    // A time without a frequency, or the reverse, gives no text at all, and show_readout hides the
    // label on an empty text.
    if (!t || !f)
        return QString();
    const QString when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(*t * 1000)), Qt::UTC)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Six decimals of a MHz resolve 1 Hz: 100000250 Hz reads 100.000250 MHz.
    return QStringLiteral("%1 UTC  %2 MHz").arg(when, QString::number(*f / 1e6, 'f', 6));
}

void _WaterfallImageWidget::onWaterfallImageUpdate(const QImage& image) {
    // QImage shares its pixels implicitly, so keeping the frame here does not copy them.
    m_frame = image;
    update();
}

void _WaterfallImageWidget::set_marker_points(const QVector<QPair<int, QPoint>>& points) {
    if (points == m_marker_points)
        return;
    m_marker_points = points;
    update();
}

void _WaterfallImageWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // With a frame of exactly the widget's size only the damaged part is copied, pixel for pixel.
    // After a resize, until a frame of the new size arrives, the old one is stretched over the
    // whole widget instead.
    const QRect damaged = event->rect();
    if (m_frame.size() == size())
        painter.drawImage(damaged.topLeft(), m_frame, damaged);
    else if (!m_frame.isNull())
        painter.drawImage(rect(), m_frame);
    else
        painter.fillRect(damaged, Qt::black);

    // Markers: a cross with its number, in white over a dark outline so it reads on any colour.
    for (const auto& m : m_marker_points) {
        const QPoint p = m.second;
        // Order matters: the 3 px black stroke goes first and the 1 px white one on top, which
        // leaves a dark edge on both sides.
        for (const auto& pen : {QPen(Qt::black, 3), QPen(Qt::white, 1)}) {
            painter.setPen(pen);
            painter.drawLine(p.x() - 6, p.y(), p.x() + 6, p.y());
            painter.drawLine(p.x(), p.y() - 6, p.x(), p.y() + 6);
        }
        const QString label = QString::number(m.first);
        const QRect box(p.x() + 4, p.y() - 16, 12, 13);
        painter.fillRect(box, TIME_SCALE_BACK);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, label);
    }

    // Markers are drawn before this point, so they appear even without a time source.
    if (!m_time_at)
        return;
    // Time scale along the right edge: the capture time of every TIME_LABEL_SPACING-th row.
    QFont small = font();
    // A font set in pixels reports a point size of -1, and -0.85 would be invalid; the floor of 6
    // covers that as well as very small fonts. A 10 pt font gives 8.5 pt.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.85));
    painter.setFont(small);
    const QFontMetrics fm(small);
    // Fast captures put labels less than a second apart: they get the decimals that tell them
    // apart.
    int decimals = 0;
    // Compares the times one label spacing apart, the upper row being the newer. At 10 ms a row,
    // 60 rows span 0.6 s and get one decimal; at 1 ms a row they span 0.06 s and get two. If
    // either row has no time, whole seconds are used.
    if (const auto a = m_time_at(0))
        if (const auto b = m_time_at(TIME_LABEL_SPACING)) {
            const double step = *a - *b;
            decimals = step >= 2 ? 0 : step >= 0.2 ? 1 : step >= 0.02 ? 2 : 3;
        }
    for (int y = 0; y < height(); y += TIME_LABEL_SPACING) {
        const std::optional<double> t = m_time_at(y);
        // The first row without a time ends the scale; rows further down are not asked.
        if (!t)
            break;
        const QString text = time_label(*t, decimals);
        const int w = fm.horizontalAdvance(text) + 4;
        // Leaves room for the tick at the right: in a 400 px wide widget a 50 px box covers
        // columns 343 to 392 and the tick 394 to 399.
        const QRect box(width() - TIME_TICK_LENGTH - w - 1, y, w, fm.height());
        // The box is widened by the tick's length plus one, so a repaint that touches only the
        // tick still redraws it.
        if (!damaged.intersects(box.adjusted(0, 0, TIME_TICK_LENGTH + 1, 0)))
            continue;
        painter.fillRect(box, TIME_SCALE_BACK);
        painter.setPen(TIME_SCALE_TEXT);
        painter.drawText(box, Qt::AlignCenter, text);
        painter.drawLine(width() - TIME_TICK_LENGTH, y, width() - 1, y);
    }
}

void _WaterfallImageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit sigResized(event->size(), event->oldSize());
}

void _WaterfallImageWidget::place_crosshair(const QPoint& at) {
    m_h_line->setGeometry(0, at.y(), width(), 1);
    m_v_line->setGeometry(at.x(), 0, 1, height());
}

void _WaterfallImageWidget::show_readout(const QPoint& at) {
    const QString text = readout_text(at);
    if (text.isEmpty()) {
        m_readout->hide();
        return;
    }
    m_readout->setText(text);
    // The size must be settled before the placing below, which reads the label's width and height.
    m_readout->adjustSize();
    // Beside the pointer, kept inside the widget.
    int x = at.x() + 12;
    int y = at.y() + 12;
    if (x + m_readout->width() > width())
        x = at.x() - 12 - m_readout->width();
    if (y + m_readout->height() > height())
        y = at.y() - 12 - m_readout->height();
    // A label that would cross the right or bottom edge was flipped to the other side of the
    // pointer: in a 400 px wide widget, a 150 px label at pointer x 300 would end at 462, so it
    // starts at 138. Where neither side has room, the lower bound of 0 keeps its top left corner
    // in view.
    m_readout->move(std::max(0, x), std::max(0, y));
    m_readout->show();
    // The crosshair lines are sibling widgets; raising the label keeps them from crossing the
    // text.
    m_readout->raise();
}

void _WaterfallImageWidget::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (m_click_crosshair)
        place_crosshair(at);
    show_readout(at);
    // Goes out before the plain click, so the container's onImagePressed runs before
    // onImageClicked for the same press. Both signals are sent whichever button is pressed.
    emit sigMousePressed(at.x(), at.y(), event->button(), event->modifiers());
    if (at.x() >= 0)
        emit sigMouseClicked(at.x(), at.y());
}

void _WaterfallImageWidget::wheelEvent(QWheelEvent* event) {
    // 120 units a notch; touchpads send smaller steps, which add up.
    m_wheel_rest += event->angleDelta().y();
    // Division truncates towards zero and the remainder keeps its sign, so both directions add up
    // alike: three steps of 50 make 150, which is one notch with 30 carried over, while a single
    // step of -50 gives no notch and carries -50.
    const int notches = m_wheel_rest / 120;
    m_wheel_rest -= notches * 120;
    if (notches != 0)
        emit sigWheel(notches);
    // Accepted even when no full notch has built up, so that small steps do not go on to a parent
    // widget.
    event->accept();
}

void _WaterfallImageWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (m_move_crosshair)
        place_crosshair(at);
    show_readout(at);
    QWidget::mouseMoveEvent(event);
}

void _WaterfallImageWidget::leaveEvent(QEvent* event) {
    // Only the read-out goes; the crosshair stays where it was last placed.
    m_readout->hide();
    QWidget::leaveEvent(event);
}

WaterfallPlotWidget::WaterfallPlotWidget(SpecAController* controller, WaterfallModel* model,
                                         QPair<double, double> scale_limits, const Options& options,
                                         QWidget* parent)
    : QWidget(parent), m_controller(controller), m_model(model), m_scale_limits(scale_limits),
      m_options(options) {
    setObjectName(QStringLiteral("waterfall_window"));
    if (m_controller) {
        // The connection reports later changes only, so the options in force now are copied right
        // after it. Without a controller m_plot_state starts empty.
        connect(m_controller, &SpecAController::plot_change, this,
                &WaterfallPlotWidget::plot_changed);
        m_plot_state = m_controller->plot_options();
    }

    m_image = new _WaterfallImageWidget(options.mouse_move_crosshair, options.mouse_click_crosshair,
                                        this);
    m_editor = new PlotGradientWidget(this, QStringLiteral("right"));
    m_editor->setObjectName(QStringLiteral("waterfall_gradient_editor"));
    fill_background(m_editor, Qt::black);
    m_editor->setVisible(options.show_gradient_editor);
    m_scale = new WaterfallLevelScale(this);
    m_scale->set_levels(scale_limits.first, scale_limits.second);
    m_scale->setVisible(options.show_gradient_editor);
    m_axis = new WaterfallFrequencyAxis(this);
    if (options.toolbar) {
        m_bar = new WaterfallToolbar(this);
        m_toolbar = m_bar;
    }
    // Gives rows a place to go from the start; set_history_store or use_history_folder can replace
    // it.
    m_store = std::make_unique<WaterfallMemoryStore>();
    m_levels = scale_limits;
    m_levels_mode = waterfall_levels::AUTO;
    fill_background(this, Qt::black);

    // The renderer is built with the editor's present colours, so the table has to be read before
    // it is created.
    m_lut = m_editor->lookup_table(_WaterfallImageRenderer::LUT_POINTS);
    m_renderer = new _WaterfallImageRenderer(model, m_lut, scale_limits.first, scale_limits.second,
                                             options.max_frame_rate_fps, this);

    connect_model(model);
    connect(m_image, &_WaterfallImageWidget::sigResized, m_renderer,
            &_WaterfallImageRenderer::onImageResize);
    connect(m_editor, &GradientEditor::sigGradientChangeFinished, this,
            &WaterfallPlotWidget::onGradientChangeFinished);
    connect(m_image, &_WaterfallImageWidget::sigMouseClicked, this,
            &WaterfallPlotWidget::onImageClicked);
    // Connected before refresh_markers, which listens to the same signal; slots run in the order
    // of connection, so the image widget holds the new frame by the time the markers are
    // refreshed.
    connect(m_renderer, &_WaterfallImageRenderer::sigNewImageReady, m_image,
            &_WaterfallImageWidget::onWaterfallImageUpdate);

    m_image->set_time_source([this](int y) { return m_renderer->row_time(y); });
    m_image->set_frequency_source([this](int x) { return frequency_at(x); });
    connect(m_image, &_WaterfallImageWidget::sigMousePressed, this,
            &WaterfallPlotWidget::onImagePressed);
    // Wheel notches that arrive together make one step (each step reads a screenful of rows).
    connect(m_image, &_WaterfallImageWidget::sigWheel, this, [this](int notches) {
        // A non-zero sum means a timer is already waiting and will take these rows too. With an
        // image 300 px high a notch is 30 rows, so three notches before the event loop returns
        // become one scroll of 90 rows.
        const bool queued = m_wheel_rows != 0;
        m_wheel_rows += notches * std::max(1, m_image->height() / 10);
        if (queued)
            return;
        QTimer::singleShot(0, this, [this] {
            const int rows = m_wheel_rows;
            // Cleared before scrolling, so notches arriving from then on start a new sum and a new
            // timer.
            m_wheel_rows = 0;
            scroll_rows(rows);
        });
    });
    connect(m_renderer, &_WaterfallImageRenderer::sigNewImageReady, this,
            &WaterfallPlotWidget::refresh_markers);
    // Looking back, a taller image needs more of the stored rows.
    connect(m_image, &_WaterfallImageWidget::sigResized, this,
            [this](const QSize& size, const QSize& old) {
                if (m_history_time && size.height() != old.height())
                    show_history(*m_history_time);
            });
    connect_toolbar();
}

WaterfallPlotWidget::~WaterfallPlotWidget() {
    // Joined before the image widget it sends frames to goes away.
    m_renderer->stop_thread();
}

void WaterfallPlotWidget::connect_model(WaterfallModel* model) {
    if (!model)
        return;
    // Adds connections without removing earlier ones, so set_new_model has to disconnect first;
    // otherwise a row from the same model would be handled twice.
    connect(model, &WaterfallModel::sigNewDataRow, this, &WaterfallPlotWidget::onNewDataRow);
    connect(model, &WaterfallModel::sigReset, this, &WaterfallPlotWidget::onReset);
}

void WaterfallPlotWidget::set_lookup_levels(double black, double white) {
    // The limits live in three places, here, in the scale's labels and in the renderer; changing
    // them through this method keeps the three equal.
    m_levels = {black, white};
    m_scale->set_levels(black, white);
    m_renderer->set_lookup_levels(black, white);
}

void WaterfallPlotWidget::set_toolbar(QWidget* toolbar) {
    m_toolbar = toolbar;
    if (toolbar)
        toolbar->setParent(this);
    do_layout();
}

QSize WaterfallPlotWidget::sizeHint() const {
    // Asks isHidden rather than isVisible because a child is not visible until its parent is
    // shown, and the bar's height would be missing from the hint before the first show.
    const int chrome = m_axis->sizeHint().height() +
                       (m_toolbar && !m_toolbar->isHidden() ? m_toolbar->sizeHint().height() : 0);
    // Modest, so that shown beside the spectrum on a laptop screen both stay readable.
    return {400, 150 + chrome};
}

QSize WaterfallPlotWidget::minimumSizeHint() const {
    const int chrome = m_axis->sizeHint().height() +
                       (m_toolbar && !m_toolbar->isHidden() ? m_toolbar->sizeHint().height() : 0);
    // Leaves the image 40 px: with an axis of 30 px and a toolbar of 28 px the minimum height is
    // 98 px.
    return {100, 40 + chrome};
}

void WaterfallPlotWidget::set_image_columns(int left, int width) {
    const QPair<int, int> columns(left, width);
    // follow_plot calls this after every replot of the plot; returning on unchanged columns keeps
    // those calls from laying everything out again.
    if (m_image_columns == columns)
        return;
    m_image_columns = columns;
    do_layout();
}

void WaterfallPlotWidget::do_layout() {
    const int w = width();
    const int h = height();
    int top = 0;
    if (m_toolbar && !m_toolbar->isHidden()) {
        const int th = m_toolbar->sizeHint().height();
        m_toolbar->setGeometry(0, 0, w, th);
        top = th;
    }
    const int axis_h = m_axis->sizeHint().height();
    // At least one pixel, even when the toolbar and axis use up the height.
    const int image_h = std::max(1, h - top - axis_h);
    const bool bar = !m_editor->isHidden();
    const int editor_w = bar ? m_editor->sizeHint().width() : 0;
    const int scale_w = bar ? m_scale->sizeHint().width() : 0;
    int left = 0;
    int image_w = 0;
    if (m_image_columns) {
        left = std::clamp(m_image_columns->first, 0, std::max(0, w - 1));
        // Keeps the image inside the widget: with w 800, columns starting at 60 and 900 wide are
        // cut to 740.
        image_w = std::clamp(m_image_columns->second, 1, std::max(1, w - left));
    } else {
        // Without given columns the bar sets the left edge: a scale of 40 px, an editor of 20 px
        // and the 2 px gap put the image at 62.
        left = bar ? scale_w + editor_w + BAR_GAP : 0;
        image_w = std::max(1, w - left);
    }
    m_image->setGeometry(left, top, image_w, image_h);
    if (bar) {
        // The bar and its scale live left of the image, where the spectrum has its power axis.
        const int editor_x = std::max(0, left - BAR_GAP - editor_w);
        // A narrow margin squeezes the editor: 20 px wanted with left at 60 gives x 38 and the
        // full 20 px, but with left at 15 gives x 0 and 13 px.
        const int editor_width = std::min(editor_w, std::max(0, left - BAR_GAP - editor_x));
        m_editor->setGeometry(editor_x, top, editor_width, image_h);
        m_editor->setVisible(editor_width > 0);
        const QRectF bar_rect = m_editor->bar_geometry();
        m_scale->setGeometry(0, top, editor_x, image_h);
        // The scale has the same top and height as the editor, so the bar's ends can be passed on
        // without converting coordinates.
        m_scale->set_bar(static_cast<int>(bar_rect.top()), static_cast<int>(bar_rect.bottom()));
        m_scale->setVisible(editor_x >= scale_w / 2);
    }
    // The axis spans the whole widget, not just the image, which is why update_range tells it
    // where the image begins and how wide it is.
    m_axis->setGeometry(0, top + image_h, w, axis_h);
    // Has to come last, as it reads the image's new position and width.
    update_range();
}

void WaterfallPlotWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    do_layout();
    follow_plot();
}

void WaterfallPlotWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The columns are worked out from screen positions, so moving this widget relative to the plot
    // can change them without any resize.
    follow_plot();
}

void WaterfallPlotWidget::align_with(QCustomPlot* plot) {
    m_plot = plot;
    if (!plot)
        return;
    connect(plot, &QCustomPlot::afterLayout, this, &WaterfallPlotWidget::follow_plot);
    connect(plot, &QCustomPlot::afterReplot, this, &WaterfallPlotWidget::follow_plot);
    connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange& r) { set_view_range(r.lower, r.upper); });
    plot->installEventFilter(this);
    // rangeChanged reports later changes only; the present range is taken over by hand.
    const QCPRange r = plot->xAxis->range();
    set_view_range(r.lower, r.upper);
    follow_plot();
}

bool WaterfallPlotWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_plot && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                              event->type() == QEvent::Show))
        follow_plot();
    // The event is not consumed. The filter runs before the plot handles its own resize, so the
    // plot's data area may still be the old one here; the afterLayout connection brings the
    // settled one.
    return QWidget::eventFilter(watched, event);
}

void WaterfallPlotWidget::follow_plot() {
    // Positions on screen mean something only while both widgets are shown, so the call does
    // nothing until then; the plot's Show event is one of the triggers that try again.
    if (!m_plot || !m_plot->isVisible() || !isVisible())
        return;
    // The data area as the plot lays it out (it moves with the width of the power labels).
    const QRect area = m_plot->axisRect()->rect();
    // Goes through screen coordinates because the two widgets need not share a parent: a data area
    // starting at screen x 140 over a widget at 100 gives column 40.
    const int left = mapFromGlobal(m_plot->mapToGlobal(area.topLeft())).x();
    set_image_columns(left, area.width());
    m_axis->set_ticks(m_plot->xAxis->tickVector());
}

void WaterfallPlotWidget::set_view_range(double lower, double upper) {
    // Written as a negation so that NaN limits are refused along with empty and reversed ranges.
    if (!(upper > lower))
        return;
    m_view = QPair<double, double>(lower, upper);
    update_range();
}

std::optional<QPair<double, double>> WaterfallPlotWidget::image_range() const {
    const auto x = m_model ? m_model->get_x_data() : std::nullopt;
    const bool rising = x && x->size() >= 2 && x->first() < x->last();
    // With no x data, a single bin, or first and last values that do not rise, the model cannot
    // supply a range, so the plot's view is used, which may itself be absent. With a model of 88
    // to 108 MHz, a view of 100 to 120 MHz overlaps and is kept whole, while one of 0 to 0.1 gives
    // way to 88 to 108 MHz.
    if (!rising)
        return m_view;
    // A view that misses the model's frequencies (the time axis of zero span) is not ours.
    if (!m_view || m_view->second <= x->first() || m_view->first >= x->last())
        return QPair<double, double>(x->first(), x->last());
    return m_view;
}

void WaterfallPlotWidget::update_range() {
    const auto range = image_range();
    if (!range)
        return;
    // The renderer and the axis must get the same range, or the labels would not match the pixels
    // above them.
    m_renderer->set_view_range(range->first, range->second);
    m_axis->set_mapping(m_image->x(), m_image->width(), range->first, range->second);
    if (!m_plot) {
        // Without a plot to take ticks from, eleven values divide the range into tenths, both ends
        // included: 100 to 110 MHz gets a tick every 1 MHz.
        QVector<double> ticks(11);
        for (int i = 0; i < ticks.size(); ++i)
            ticks[i] = range->first + (range->second - range->first) * i / (ticks.size() - 1);
        m_axis->set_ticks(ticks);
    }
}

void WaterfallPlotWidget::set_lut(const QVector<QRgb>& table) {
    m_lut = table;
    m_renderer->setLookupTable(table);
}

void WaterfallPlotWidget::set_new_model(WaterfallModel* model) {
    if (m_model) {
        // Removes just these two slots, so other listeners of the old model keep their
        // connections.
        disconnect(m_model, &WaterfallModel::sigNewDataRow, this,
                   &WaterfallPlotWidget::onNewDataRow);
        disconnect(m_model, &WaterfallModel::sigReset, this, &WaterfallPlotWidget::onReset);
    }
    m_renderer->set_new_data_model(model);
    m_model = model;
    connect_model(model);
}

void WaterfallPlotWidget::onNewDataRow(const WaterfallRow& row) {
    // The history records what the waterfall shows: nothing while it is hidden (the model also
    // takes rows for the persistence display alone).
    if (isVisible())
        store_row(row);
    // Runs even while hidden, and before the row reaches the renderer, so the levels are brought
    // up to date first.
    update_levels(true);
    // Hidden, rows are not drawn; the full image at the next show catches up. Looking back, the
    // renderer holds them back too.
    if (isVisible())
        m_renderer->add_image_row(row);
    // While looking back, new rows leave the displayed moment alone.
    if (live())
        show_time();
}

void WaterfallPlotWidget::onReset(const QVector<double>&) {
    update_range();
    // Passing the same model again makes the renderer take it over afresh; the disconnect and
    // connect inside leave one connection for each signal.
    set_new_model(m_model);
}

void WaterfallPlotWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Rows that came while hidden were not drawn: start from the model's history.
    m_renderer->full_refresh();
}

void WaterfallPlotWidget::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_state = state;
    auto has = [&](const char* key) { return changed.contains(QLatin1String(key)); };
    // The reference level and dB per division count as well, since the limits can follow the
    // spectrum's power axis.
    if (has("waterfall_levels") || has("waterfall_min") || has("waterfall_max") ||
        has("ref_level") || has("db_div"))
        update_levels(false);
    if (has("waterfall_history_hours")) {
        const double hours = state.value(QStringLiteral("waterfall_history_hours")).toDouble();
        // The option is in hours, the store takes seconds: 2 h becomes 7200.
        if (m_store)
            m_store->set_depth(hours * 3600.0);
        if (m_bar)
            m_bar->show_depth(hours);
    }
    if (!has("waterfall_ticks"))
        return;
    const auto gradient =
        Gradient::from_ticks_value(state.value(QStringLiteral("waterfall_ticks")));
    // A value that yields no gradient leaves the current colours in place.
    if (!gradient)
        return;
    GradientEditor::addPreset(CONFIG_PRESET, *gradient);
    // The first gradient, or a change list naming the config, is loaded with the editor's signals
    // on. Other changes load it silently, so that they do not return through
    // onGradientChangeFinished as another option update.
    const bool notify = !m_gradient_loaded || changed.contains(QStringLiteral("config"));
    // Set before loading, because the load can lead through onGradientChangeFinished and the
    // controller back into this method, and that second pass should take the silent branch.
    m_gradient_loaded = true;
    if (notify) {
        m_editor->loadPreset(CONFIG_PRESET);
        return;
    }
    {
        const QSignalBlocker quiet(m_editor);
        m_editor->loadPreset(CONFIG_PRESET);
    }
    // A silent load echoes an edit already reported, but a preset or another store's change can
    // bring other ticks too: the image follows the editor either way.
    set_lut(m_editor->lookup_table(_WaterfallImageRenderer::LUT_POINTS));
}

void WaterfallPlotWidget::onGradientChangeFinished() {
    // Without a controller the edit is not saved as an option, but the image below still takes the
    // new colours.
    if (m_controller)
        m_controller->apply_plot_options(
            {{QStringLiteral("waterfall_ticks"), m_editor->gradient().ticks_value()}});
    set_lut(m_editor->lookup_table(_WaterfallImageRenderer::LUT_POINTS));
}

int WaterfallPlotWidget::column_at(int x) const {
    const std::optional<int> W = m_renderer->columns();
    if (!W || *W <= 0)
        return -1;
    // The bin the image shows at pixel x (the renderer maps pixels the same way).
    const auto xs = m_model ? m_model->get_x_data() : std::nullopt;
    // If the model has no x data, or a different number of values than the image has columns,
    // bin_at gets W zeros: the right number of bins, with no frequencies to go by.
    return bin_at(xs && xs->size() == *W ? *xs : QVector<double>(*W, 0.0), x);
}

std::optional<double> WaterfallPlotWidget::frequency_at(int x) const {
    // Looking back, the rows on screen bring their own frequencies.
    if (m_history_time && !m_history_rows.empty()) {
        // The newest row on screen speaks for the others, so one lookup serves the whole image.
        const QVector<double>& xs = m_history_rows.front().x;
        const int bin = bin_at(xs, x);
        return bin >= 0 ? std::optional<double>(xs.at(bin)) : std::nullopt;
    }
    const int column = column_at(x);
    WaterfallModel* model = m_renderer->model();
    if (column < 0 || !model)
        return std::nullopt;
    const auto xs = model->get_x_data();
    // The column was checked against the renderer's column count, which can differ from the length
    // of the x data, so the index is checked again before use.
    if (!xs || column >= xs->size())
        return std::nullopt;
    return xs->at(column);
}

void WaterfallPlotWidget::onImageClicked(int x, int y) {
    // Where no row is drawn under y, nothing is emitted. A slice switched off in the options is
    // still sent, but empty.
    const auto row = m_renderer->get_hslice(y);
    if (!row)
        return;
    const WaterfallSlice row_slice = m_options.slice_rows_on_click ? *row : WaterfallSlice();
    WaterfallSlice column_slice;
    if (m_options.slice_columns_on_click) {
        const int column = column_at(x);
        if (column >= 0)
            column_slice = m_renderer->get_vslice(column);
    }
    // Both coordinates are fixed at -1; what was clicked travels in the two slices.
    emit sigMouseClicked(-1.0, -1.0, row_slice, column_slice);
}

ThreadedWaterfallPlotWidget::ThreadedWaterfallPlotWidget(SpecAController* controller,
                                                         WaterfallModel* model,
                                                         QPair<double, double> scale_limits,
                                                         const Options& options, QWidget* parent)
    : WaterfallPlotWidget(controller, model, scale_limits, options, parent) {
    // Lets eventFilter see the image's first paint before the image handles it.
    image_widget()->installEventFilter(this);
}

void ThreadedWaterfallPlotWidget::start_once() {
    if (m_thread_started)
        return;
    // Later paints, whether of the container or of the image, return above, so the thread is
    // started once.
    m_thread_started = true;
    renderer()->start_thread();
}

void ThreadedWaterfallPlotWidget::paintEvent(QPaintEvent* event) {
    start_once();
    QWidget::paintEvent(event);
}

bool ThreadedWaterfallPlotWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == image_widget() && event->type() == QEvent::Paint)
        start_once();
    // The base class must still see every event, since it uses the same filter to follow the
    // plot's moves and resizes.
    return WaterfallPlotWidget::eventFilter(watched, event);
}

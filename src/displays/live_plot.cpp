#include "displays/live_plot.h"

#include "displays/plot_tools.h"

#include <QMetaObject>
#include <QScreen>

#include <algorithm>
#include <cstring>

namespace {

// The buffer of the lowest live layer. It is an image rather than a pixmap so that the curves
// can write their pixels straight into it (EnvelopeGraph). Cleared, it starts from the picture
// of what lies below the layer when it is given one, so that it holds the finished picture up to
// that layer.
class BaseBuffer : public QCPAbstractPaintBuffer {
public:
    BaseBuffer(const QSize& size, double ratio) : QCPAbstractPaintBuffer(size, ratio) {
        BaseBuffer::reallocateBuffer();
    }

    QCPPainter* startPainting() override { return new QCPPainter(&mBuffer); }

    void draw(QCPPainter* painter) const override {
        if (painter && painter->isActive())
            painter->drawImage(0, 0, mBuffer);
    }

    void clear(const QColor& color) override {
        const bool composed = m_start && color.alpha() == 0 && m_start->size() == mBuffer.size() &&
                              m_start->devicePixelRatio() == mBuffer.devicePixelRatio() &&
                              m_start->format() == mBuffer.format() &&
                              m_start->bytesPerLine() == mBuffer.bytesPerLine();
        m_cleared.reset(mBuffer.width());
        if (composed && m_composed && !m_drawn.all()) {
            // Only what was drawn over the picture since the last clear is put back.
            restore(m_drawn);
            m_cleared.unite(m_drawn);
        } else if (composed) {
            // Copied into the buffer's own memory: a fresh image of this size would cost the
            // system a page fault per 4 KiB on every capture.
            std::memcpy(mBuffer.bits(), m_start->constBits(), size_t(mBuffer.sizeInBytes()));
            m_cleared.set_all();
        } else {
            mBuffer.fill(color);
            m_cleared.set_all();
        }
        m_composed = composed;
        // Whoever draws next says what it drew (curves writing their pixels note them); until
        // then nothing is known.
        m_drawn.reset(mBuffer.width());
        m_drawn.set_all();
    }

    // Where the drawing after a clear notes its pixels, when they are to be put back from the
    // picture: the curves' own drawing (EnvelopeGraph).
    PixelDamage* damage_for(const QPaintDevice* device) {
        return m_composed && device == &mBuffer ? &m_drawn : nullptr;
    }
    // Drawing begins: nothing drawn yet. Anything that draws without noting it must call
    // drawn_unknown() after.
    void track_drawing() { m_drawn.reset(mBuffer.width()); }
    void drawn_unknown() { m_drawn.set_all(); }
    int width() const { return mBuffer.width(); }
    // What the last clear put back and what has been drawn since.
    const PixelDamage& cleared() const { return m_cleared; }
    const PixelDamage& drawn() const { return m_drawn; }

    // The picture the next clear starts from; none: transparent, as any buffer.
    void start_from(const QImage* picture) { m_start = picture; }
    // Whether the buffer holds the picture below its layer too (opaque).
    bool composed() const { return m_composed; }

protected:
    void reallocateBuffer() override {
        setInvalidated();
        m_composed = false;
        mBuffer = QImage(mSize * mDevicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        if (!qFuzzyCompare(1.0, mDevicePixelRatio))
            mBuffer.setDevicePixelRatio(mDevicePixelRatio);
    }

private:
    void restore(const PixelDamage& damage) {
        const uchar* from = m_start->constBits();
        uchar* to = mBuffer.bits();
        const qsizetype stride = mBuffer.bytesPerLine();
        const QRect image = mBuffer.rect();
        damage.for_each_strip([&](int x, int y, int w, int h) {
            const QRect r = QRect(x, y, w, h) & image;
            for (int row = r.top(); row <= r.bottom(); ++row) {
                const qsizetype at = row * stride + qsizetype(r.left()) * 4;
                std::memcpy(to + at, from + at, size_t(r.width()) * 4);
            }
        });
    }

    QImage mBuffer;
    const QImage* m_start = nullptr;
    bool m_composed = false;
    PixelDamage m_drawn;
    PixelDamage m_cleared;
};

// QCPLayer draws into its buffer only from QCPLayer::replot, which then asks for a paint of the
// whole widget; this reaches the drawing alone, so that the paint can cover what changed.
struct LayerDrawing : QCPLayer {
    static void draw(QCPLayer* layer) { (layer->*(&LayerDrawing::drawToPaintBuffer))(); }
};

// Whether drawing the layer now leaves its buffer untouched.
bool draws_nothing(const QCustomPlot* plot, const QCPLayer* layer) {
    if (!layer->visible())
        return true;
    const QCPSelectionRect* selection = plot->selectionRect();
    for (const QCPLayerable* child : layer->children()) {
        if (!child->realVisibility())
            continue;
        if (child == selection && !selection->isActive())
            continue;
        return false;
    }
    return true;
}

} // namespace

LivePlot::LivePlot(QWidget* parent) : QCustomPlot(parent) {
    m_frame_timer.setSingleShot(true);
    m_frame_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_frame_timer, &QTimer::timeout, this, [this] { run_live_refresh(); });
    connect(this, &QCustomPlot::beforeReplot, this, [this] { prepare_buffers(); });
    connect(this, &QCustomPlot::afterReplot, this, [this] {
        m_frame = frame();
        m_frame_known = true;
        ++m_full_replots;
        compose_below();
    });
}

void LivePlot::set_live_layers(const std::vector<QCPLayer*>& layers) {
    m_live.clear();
    for (QCPLayer* layer : layers) {
        if (!layer)
            continue;
        layer->setMode(QCPLayer::lmBuffered);
        m_live.push_back(layer);
    }
    m_frame_known = false;
    m_base_buffer = -1;
    m_base_layer = nullptr;
    m_below_ready = false;
}

void LivePlot::request_replot() {
    if (m_in_live_change)
        m_full_wanted = true;
    else
        replot(rpQueuedReplot);
}

void LivePlot::refresh_live() {
    if (m_refresh_queued)
        return;
    m_refresh_queued = true;
    const qint64 wait_ns =
        m_since_refresh.isValid() ? frame_interval_ns() - m_since_refresh.nsecsElapsed() : 0;
    if (wait_ns <= 0) {
        QMetaObject::invokeMethod(
            this, [this] { run_live_refresh(); }, Qt::QueuedConnection);
        return;
    }
    // Captures that come meanwhile change the data only; this one repaint shows the newest.
    m_frame_timer.start(int((wait_ns + 999999) / 1000000));
}

void LivePlot::flush_live() {
    if (m_refresh_queued)
        run_live_refresh();
}

qint64 LivePlot::frame_interval_ns() const {
    const QScreen* s = screen();
    const double hz = s ? s->refreshRate() : 0.0;
    return qint64(1e9 / (hz >= 1.0 ? hz : 60.0));
}

PixelDamage* LivePlot::damage_for(const QPaintDevice* device) const {
    if (m_base_buffer < 0 || m_base_buffer >= mPaintBuffers.size() || !m_below_ready)
        return nullptr;
    auto* base = dynamic_cast<BaseBuffer*>(mPaintBuffers.at(m_base_buffer).data());
    return base ? base->damage_for(device) : nullptr;
}

LivePlot::Frame LivePlot::frame() const {
    Frame f;
    f.viewport = viewport();
    if (QCPAxisRect* rect = axisRect())
        f.axis_rect = rect->rect();
    f.x = xAxis ? xAxis->range() : QCPRange();
    f.y = yAxis ? yAxis->range() : QCPRange();
    f.x2 = xAxis2 ? xAxis2->range() : QCPRange();
    f.y2 = yAxis2 ? yAxis2->range() : QCPRange();
    return f;
}

void LivePlot::run_live_refresh() {
    if (!m_refresh_queued)
        return;
    m_refresh_queued = false;
    m_frame_timer.stop();
    m_since_refresh.start();
    // A full replot already on its way draws the live layers too.
    if (mReplotQueued)
        return;
    if (m_live.empty() || !m_frame_known || hasInvalidatedPaintBuffers() || !(frame() == m_frame)) {
        replot(rpRefreshHint);
        return;
    }
    BaseBuffer* base = nullptr;
    if (m_below_ready && m_base_buffer >= 0 && m_base_buffer < mPaintBuffers.size())
        base = dynamic_cast<BaseBuffer*>(mPaintBuffers.at(m_base_buffer).data());
    int count = 0;
    const std::vector<int> of = buffer_of_layers(&count);
    // Painted: what the curves' buffer changed, and all of the widget when anything else was
    // drawn again (its pixels are not noted).
    bool whole = !base || count != mPaintBuffers.size() || m_empty.size() != size_t(count);
    PixelDamage changed;
    if (base)
        changed.reset(base->width());
    for (QCPLayer* layer : m_live) {
        const int b = of[size_t(layer->index())];
        // A layer that shows nothing over a buffer that holds nothing: nothing to draw again.
        if (layer != m_base_layer && !whole && m_empty[size_t(b)] && draws_nothing(this, layer))
            continue;
        if (!draw_layer(layer)) {
            replot(rpRefreshHint);
            return;
        }
        if (layer == m_base_layer && base) {
            changed.unite(base->cleared());
            changed.unite(base->drawn());
        } else {
            whole = true;
        }
    }
    note_empty_buffers();
    ++m_live_refreshes;
    if (whole || changed.all()) {
        m_last_region = QRegion(rect());
        update();
        return;
    }
    QRegion region;
    for (const QRect& r : changed.rects(rect()))
        region += r;
    m_last_region = region;
    if (!region.isEmpty())
        update(region);
}

bool LivePlot::draw_layer(QCPLayer* layer) {
    if (hasInvalidatedPaintBuffers())
        return false;
    int count = 0;
    const std::vector<int> of = buffer_of_layers(&count);
    const int b = of[size_t(layer->index())];
    if (count != mPaintBuffers.size() || b >= mPaintBuffers.size())
        return false;
    QCPAbstractPaintBuffer* buffer = mPaintBuffers.at(b).data();
    BaseBuffer* base = nullptr;
    if (layer == m_base_layer && m_below_ready)
        base = dynamic_cast<BaseBuffer*>(buffer);
    if (base)
        base->start_from(&m_below);
    buffer->clear(Qt::transparent);
    if (base)
        base->track_drawing();
    LayerDrawing::draw(layer);
    if (base) {
        if (!base_drawn_direct())
            base->drawn_unknown();
        base->start_from(nullptr);
    }
    buffer->setInvalidated(false);
    return true;
}

bool LivePlot::base_drawn_direct() const {
    if (!m_base_layer || !m_base_layer->visible())
        return m_base_layer != nullptr;
    for (QCPLayerable* child : m_base_layer->children()) {
        if (!child->realVisibility())
            continue;
        // A layout (the plot's own sits on this layer) draws nothing itself.
        if (qobject_cast<QCPLayout*>(child))
            continue;
        auto* curve = dynamic_cast<EnvelopeGraph*>(child);
        if (!curve || !curve->last_drawn_direct())
            return false;
    }
    return true;
}

std::vector<int> LivePlot::buffer_of_layers(int* count) const {
    // QCustomPlot's own assignment: logical layers share the buffer of the layers below them, a
    // buffered layer has one of its own, and the logical layers above it start a new one.
    const int n = layerCount();
    std::vector<int> of(n);
    int buffer = 0;
    for (int i = 0; i < n; ++i) {
        if (layer(i)->mode() == QCPLayer::lmLogical) {
            of[i] = buffer;
            continue;
        }
        of[i] = ++buffer;
        if (i + 1 < n && layer(i + 1)->mode() == QCPLayer::lmLogical)
            ++buffer;
    }
    *count = buffer + 1;
    return of;
}

void LivePlot::prepare_buffers() {
    m_base_buffer = -1;
    m_base_layer = nullptr;
    m_below_ready = false;
    if (openGl() || m_live.empty())
        return;
    QCPLayer* lowest =
        *std::min_element(m_live.cbegin(), m_live.cend(),
                          [](QCPLayer* a, QCPLayer* b) { return a->index() < b->index(); });
    // Nothing below the live layers may change without a full replot.
    for (int i = 0; i < lowest->index(); ++i)
        if (layer(i)->mode() != QCPLayer::lmLogical)
            return;
    int count = 0;
    const std::vector<int> of = buffer_of_layers(&count);
    const int b = of[lowest->index()];
    while (mPaintBuffers.size() < count)
        mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(createPaintBuffer()));
    if (!dynamic_cast<BaseBuffer*>(mPaintBuffers.at(b).data()))
        mPaintBuffers[b] = QSharedPointer<QCPAbstractPaintBuffer>(
            new BaseBuffer(viewport().size(), mBufferDevicePixelRatio));
    // The picture below must be an opaque one the plot draws itself.
    if (!m_compose || !mBackgroundPixmap.isNull() || !mBackgroundBrush.isOpaque() ||
        viewport() != rect())
        return;
    m_base_buffer = b;
    m_base_layer = lowest;
}

void LivePlot::compose_below() {
    m_empty.clear();
    note_empty_buffers();
    if (m_base_buffer < 0 || m_base_buffer >= mPaintBuffers.size())
        return;
    auto* base = dynamic_cast<BaseBuffer*>(mPaintBuffers.at(m_base_buffer).data());
    if (!base)
        return;
    // What the widget shows below the lowest live layer: its background and the buffers below.
    const double ratio = mBufferDevicePixelRatio;
    const QSize pixels = viewport().size() * ratio;
    if (m_below.size() != pixels || m_below.devicePixelRatio() != ratio) {
        m_below = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        if (!qFuzzyCompare(1.0, ratio))
            m_below.setDevicePixelRatio(ratio);
    }
    {
        QCPPainter painter(&m_below);
        painter.fillRect(mViewport, mBackgroundBrush);
        for (int i = 0; i < m_base_buffer; ++i)
            mPaintBuffers.at(i)->draw(&painter);
    }
    m_below_ready = true;
    // The full replot drew the layer over transparent; once more over the picture below.
    draw_layer(m_base_layer);
    note_empty_buffers();
}

void LivePlot::note_empty_buffers() {
    int count = 0;
    const std::vector<int> of = buffer_of_layers(&count);
    if (count != mPaintBuffers.size()) {
        m_empty.clear();
        return;
    }
    // After a full replot every buffer is as its layers are now; after a repaint of the live
    // layers only theirs changed, the others keep what they held.
    const bool all = m_empty.size() != size_t(count);
    if (all)
        m_empty.assign(count, true);
    std::vector<bool> seen(count, false);
    for (int i = 0; i < layerCount(); ++i) {
        const int b = of[i];
        const bool changed =
            all || std::find(m_live.cbegin(), m_live.cend(), layer(i)) != m_live.cend();
        if (!changed)
            continue;
        if (!seen[b]) {
            seen[b] = true;
            m_empty[b] = true;
        }
        if (!draws_nothing(this, layer(i)))
            m_empty[b] = false;
    }
}

void LivePlot::paintEvent(QPaintEvent* event) {
    m_last_paint_composed = false;
    BaseBuffer* base = nullptr;
    if (m_compose && m_below_ready && m_base_buffer >= 0 && m_base_buffer < mPaintBuffers.size())
        base = dynamic_cast<BaseBuffer*>(mPaintBuffers.at(m_base_buffer).data());
    const bool composed = base && base->composed() && base->size() == viewport().size() &&
                          viewport() == rect() && !hasInvalidatedPaintBuffers() &&
                          qFuzzyCompare(devicePixelRatioF(), mBufferDevicePixelRatio) &&
                          m_empty.size() == size_t(mPaintBuffers.size());
    if (!composed) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    // The lowest live buffer already holds the background and everything below it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    base->draw(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // A buffer is left out when it held nothing after its last drawing and its layers would
    // draw nothing now (a buffered layer such as the overlay can be drawn again on its own).
    int count = 0;
    const std::vector<int> of = buffer_of_layers(&count);
    std::vector<bool> skip(m_empty);
    if (count != int(skip.size()))
        skip.assign(skip.size(), false);
    for (int i = 0; i < layerCount() && count == int(skip.size()); ++i)
        if (skip[of[i]] && !draws_nothing(this, layer(i)))
            skip[of[i]] = false;
    for (int i = m_base_buffer + 1; i < mPaintBuffers.size(); ++i)
        if (!skip[i])
            mPaintBuffers.at(i)->draw(&painter);
    m_last_paint_composed = true;
}

#include "displays/live_plot.h"

#include <QMetaObject>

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
        m_composed = m_start && color.alpha() == 0 && m_start->size() == mBuffer.size() &&
                     m_start->devicePixelRatio() == mBuffer.devicePixelRatio() &&
                     m_start->format() == mBuffer.format() &&
                     m_start->bytesPerLine() == mBuffer.bytesPerLine();
        // Copied into the buffer's own memory: a fresh image of this size would cost the
        // system a page fault per 4 KiB on every capture.
        if (m_composed)
            std::memcpy(mBuffer.bits(), m_start->constBits(), size_t(mBuffer.sizeInBytes()));
        else
            mBuffer.fill(color);
    }

    // The picture the next clear starts from; none: transparent, as any buffer.
    void start_from(const QImage* picture) { m_start = picture; }
    // Whether the buffer holds the picture below its layer too (opaque).
    bool composed() const { return m_composed; }

protected:
    void reallocateBuffer() override {
        setInvalidated();
        mBuffer = QImage(mSize * mDevicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        if (!qFuzzyCompare(1.0, mDevicePixelRatio))
            mBuffer.setDevicePixelRatio(mDevicePixelRatio);
    }

private:
    QImage mBuffer;
    const QImage* m_start = nullptr;
    bool m_composed = false;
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
    QMetaObject::invokeMethod(
        this, [this] { run_live_refresh(); }, Qt::QueuedConnection);
}

void LivePlot::flush_live() {
    if (m_refresh_queued)
        run_live_refresh();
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
    // A full replot already on its way draws the live layers too.
    if (mReplotQueued)
        return;
    if (m_live.empty() || !m_frame_known || hasInvalidatedPaintBuffers() || !(frame() == m_frame)) {
        replot(rpRefreshHint);
        return;
    }
    for (QCPLayer* layer : m_live)
        replot_live_layer(layer);
    note_empty_buffers();
    ++m_live_refreshes;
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
    replot_live_layer(m_base_layer);
    note_empty_buffers();
}

void LivePlot::replot_live_layer(QCPLayer* layer) {
    BaseBuffer* base = nullptr;
    if (layer == m_base_layer && m_below_ready && m_base_buffer < mPaintBuffers.size())
        base = dynamic_cast<BaseBuffer*>(mPaintBuffers.at(m_base_buffer).data());
    if (base)
        base->start_from(&m_below);
    layer->replot();
    if (base)
        base->start_from(nullptr);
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

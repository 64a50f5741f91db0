/*
 * Turns rows of power values into a scrolling picture with the newest row at the top. Calls from
 * outside put jobs in m_queue; the rendering thread takes them in batches, paints a ring image of
 * twice the visible height and emits a copy of the visible window as a frame, paced by a timer.
 * Levels, colours, view, size, model pointer and source rows are shared under m_render_lock. The
 * model's lock comes before that one, so model calls are made outside it. With no thread running,
 * process_pending does the same work on the caller's thread.
 */
#include "displays/waterfall_renderer.h"

#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

Q_LOGGING_CATEGORY(lcWaterfallRenderer, "waterfall_renderer")

namespace {

constexpr double NO_DATA = -std::numeric_limits<double>::infinity();
constexpr auto IMAGE_FORMAT = QImage::Format_ARGB32_Premultiplied;

std::atomic<int> renderer_number{0};

} // namespace

_WaterfallImageRenderer::_WaterfallImageRenderer(WaterfallModel* model,
                                                 const QVector<QRgb>& lookup_table,
                                                 double black_level, double white_level,
                                                 double max_frame_rate_fps, QObject* parent)
    : QObject(parent), m_model(model), m_lut(lookup_table), m_black(black_level),
      m_white(white_level),
      m_thread_name(QStringLiteral("WFRenderer-%1").arg(renderer_number.fetch_add(1))) {
    // The colour loops index up to LUT_POINTS - 1 without checking the table, so a table of
    // another size is replaced by a grey ramp.
    if (m_lut.size() != LUT_POINTS) {
        qCWarning(lcWaterfallRenderer)
            << "lookup table of" << m_lut.size() << "colours; using grey levels";
        m_lut.resize(LUT_POINTS);
        for (int i = 0; i < LUT_POINTS; ++i)
            m_lut[i] = qRgb(i, i, i);
    }
    const double fps = max_frame_rate_fps > 0 ? max_frame_rate_fps : 60;
    m_frame_timer.setInterval(static_cast<int>(1000 / fps));
    connect(&m_frame_timer, &QTimer::timeout, this, &_WaterfallImageRenderer::onFPSTimer);
    m_frame_timer.start();
    if (model)
        connect(model, &WaterfallModel::sigClosing, this, &_WaterfallImageRenderer::model_closing);
}

void _WaterfallImageRenderer::model_closing() {
    // Joining the thread first means no job on it can still be using the model when the pointer is
    // cleared.
    stop_thread();
    QMutexLocker locker(&m_render_lock);
    m_model = nullptr;
}

_WaterfallImageRenderer::~_WaterfallImageRenderer() {
    stop_thread();
}

void _WaterfallImageRenderer::start_thread() {
    if (m_thread)
        return;
    m_active = true;
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(m_thread_name);
    m_thread->start();
}

void _WaterfallImageRenderer::stop_thread() {
    // The flag is cleared before the wake-ups, and each wake-up is sent under the mutex its wait
    // uses, so a thread between its check and its wait cannot miss it. Without the second one,
    // stopping could last until the frame wait times out.
    m_active = false;
    m_queue.wake_all();
    {
        QMutexLocker locker(&m_frame_mutex);
        m_frame_cond.wakeAll();
    }
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
}

bool _WaterfallImageRenderer::thread_running() const {
    return m_thread && m_thread->isRunning();
}

// Each pass draws everything queued and then emits at most one frame. Jobs that arrive during the
// wait for permission form the next batch, so many rows may share a frame. With no picture yet
// there is nothing to pace, and the loop goes back to the blocking take_all.
void _WaterfallImageRenderer::run() {
    while (m_active) {
        std::vector<WaterfallJob> jobs = m_queue.take_all(true, &m_active);
        if (!m_active)
            break;
        process_jobs(jobs);
        if (!produce_frame())
            continue;
        if (!wait_for_frame_permission())
            break;
    }
}

// Permission is a flag, not a count: timer ticks during an idle spell leave just one behind, which
// lets the wait after the next frame return at once. A timeout grants nothing; it makes the loop
// look at both flags again.
bool _WaterfallImageRenderer::wait_for_frame_permission() {
    QMutexLocker locker(&m_frame_mutex);
    while (m_active) {
        if (m_frame_ok) {
            m_frame_ok = false;
            return true;
        }
        m_frame_cond.wait(&m_frame_mutex, static_cast<unsigned long>(FRAME_WAIT_TIMEOUT_s * 1000));
    }
    return false;
}

void _WaterfallImageRenderer::onFPSTimer() {
    QMutexLocker locker(&m_frame_mutex);
    m_frame_ok = true;
    m_frame_cond.wakeAll();
}

// Refuses while the thread runs, because the ring and the column maps are worked on outside the
// lock and can have one user at a time. Frames made here are not paced.
bool _WaterfallImageRenderer::process_pending() {
    if (thread_running())
        return false;
    std::vector<WaterfallJob> jobs = m_queue.take_all(false);
    if (jobs.empty())
        return false;
    process_jobs(jobs);
    return produce_frame();
}

void _WaterfallImageRenderer::process_jobs(std::vector<WaterfallJob>& jobs) {
    const int backlog = static_cast<int>(jobs.size());
    bool new_backlog = false;
    {
        QMutexLocker locker(&m_stats_lock);
        // m_max_backlog is a high-water mark of batch sizes. The signal goes out after the stats
        // lock is released, so a slot calling get_stats does not meet it held.
        if (backlog > m_max_backlog) {
            m_max_backlog = backlog;
            new_backlog = true;
        }
    }
    if (new_backlog)
        emit sigStatsChanged();
    for (WaterfallJob& job : jobs) {
        // A bad job is dropped; the thread carries on with the next one.
        switch (job.kind) {
        case WaterfallJob::Kind::Action:
            if (job.action)
                job.action();
            break;
        case WaterfallJob::Kind::Row:
            add_row_to_ring(job.row);
            break;
        case WaterfallJob::Kind::Image:
            m_x = job.x;
            m_bins_per_value = job.bins_per_value;
            build_full_image(job.image, job.times);
            break;
        case WaterfallJob::Kind::NoData:
            show_no_data();
            break;
        case WaterfallJob::Kind::History:
            m_history = std::move(job.stored);
            build_history(m_history);
            break;
        case WaterfallJob::Kind::ModelImage:
            // Back to live: with m_history left filled, a later resize would bring the earlier
            // moment back.
            m_history.clear();
            m_x = job.x;
            m_bins_per_value = job.bins_per_value;
            m_source_x = job.source_x;
            build_from_rows(job.rows, job.width);
            break;
        }
        ++m_job_count;
    }
}

bool _WaterfallImageRenderer::produce_frame() {
    if (m_raw.isNull())
        return false;
    QSize out;
    {
        QMutexLocker locker(&m_render_lock);
        // Before the first size is known, the frame has the picture's own size. Afterwards the
        // small picture of show_no_data reaches full size through the scaling below.
        out = m_output.value_or(m_raw.size());
    }
    // The copy is the only thing the GUI thread ever sees of the ring buffer.
    QImage frame = m_raw.size() == out
                       ? m_raw.copy()
                       : m_raw.scaled(out, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    emit sigNewImageReady(frame);
    return true;
}

// Reads m_output, so the caller must hold m_render_lock. While no width is known the ring has one
// column per value.
int _WaterfallImageRenderer::ring_width(int W) const {
    return m_output && m_output->width() > 0 ? m_output->width() : W;
}

// Reduces W values to Wr pixel columns over the view, or over the whole axis when no view is set.
// The result lies in m_reduced and lasts until the next reduction, so it must be coloured before
// another row is mapped.
const double* _WaterfallImageRenderer::map_row(const double* values, int W, int Wr) {
    std::optional<QPair<double, double>> view;
    {
        QMutexLocker locker(&m_render_lock);
        view = m_view;
    }
    // Without a rising axis of the right length there are no usable frequencies: an all-zero axis
    // and zero limits are passed on, and the view is ignored.
    const bool rising = m_x.size() == W && W >= 2 && m_x.first() < m_x.last();
    double lower = 0;
    double upper = 0;
    if (rising) {
        lower = view ? view->first : m_x.first();
        upper = view ? view->second : m_x.last();
    }
    const QVector<double> x = rising ? m_x : QVector<double>(W, 0.0);
    if (m_columns.bins() != W || !m_columns.built_from(x, lower, upper, Wr, m_bins_per_value))
        m_columns = WaterfallColumns(x, lower, upper, Wr, m_bins_per_value);
    m_reduced.resize(Wr);
    m_columns.reduce(values, m_reduced.data());
    return m_reduced.constData();
}

int _WaterfallImageRenderer::colour_index(double v, double low, double high) {
    // The negated comparison also catches NaN, which gets the first colour just as -inf does.
    if (!(v >= low))
        return 0;
    // When high is not above low, a value that gets this far satisfies this test as well, so the
    // division below never sees a zero or negative range.
    if (v >= high)
        return LUT_POINTS - 1;
    const int i = static_cast<int>((v - low) * LUT_POINTS / (high - low));
    return std::clamp(i, 0, LUT_POINTS - 1);
}

void _WaterfallImageRenderer::colour_map(const double* values, int n, const QRgb* lut, double low,
                                         double high, QRgb* out) {
    // Same mapping as colour_index with the factor worked out once. With high at or below low,
    // every value takes one of the two end branches, so the zero scale picks no colour.
    const double scale = high > low ? LUT_POINTS / (high - low) : 0.0;
    // Alpha is forced to opaque; at full alpha a premultiplied pixel equals the plain colour, so
    // table entries fit IMAGE_FORMAT as they are.
    const QRgb first = lut[0] | 0xFF000000u;
    const QRgb last = lut[LUT_POINTS - 1] | 0xFF000000u;
    for (int i = 0; i < n; ++i) {
        const double v = values[i];
        if (!(v >= low)) {
            out[i] = first;
        } else if (v >= high) {
            out[i] = last;
        } else {
            int k = static_cast<int>((v - low) * scale);
            k = k < 0 ? 0 : (k > LUT_POINTS - 1 ? LUT_POINTS - 1 : k);
            out[i] = lut[k] | 0xFF000000u;
        }
    }
}

void _WaterfallImageRenderer::build_full_image(const WaterfallMatrix& m,
                                               const QVector<double>& times) {
    // A first value of -inf is taken as the mark of a padding row, which is painted blank and gets
    // no source entry. Element 0 exists whenever it is read, since build_ring returns early when
    // there are no columns.
    build_ring(
        m.cols, m.rows, [&m](int r) { return m.row(r)[0] == NO_DATA ? nullptr : m.row(r); },
        [&times](int r) {
            return r < times.size() ? times.at(r) : std::numeric_limits<double>::quiet_NaN();
        });
}

void _WaterfallImageRenderer::build_from_model(WaterfallModel* model) {
    int R = 0;
    {
        QMutexLocker locker(&m_render_lock);
        R = m_R.value_or(0);
    }
    // The model's lock is taken outside the render lock.
    const std::optional<int> W = model ? model->x_length() : std::nullopt;
    if (!W || *W <= 0 || R <= 0) {
        show_no_data();
        return;
    }
    m_x = model->get_x_data().value_or(QVector<double>());
    m_bins_per_value = model->bins_per_value();
    m_source_x = model->source_x();
    // Each model call takes its lock separately, so a reset may fall between them; build_from_rows
    // paints a row blank when it does not have W values.
    build_from_rows(model->get_latest_rows(R), *W);
}

void _WaterfallImageRenderer::build_from_rows(const std::vector<WaterfallRow>& rows, int W) {
    build_ring(
        W, static_cast<int>(rows.size()),
        [&rows, W](int r) {
            const QVector<double>& p = rows[r].power;
            return p.size() == W && p.at(0) != NO_DATA ? p.constData() : nullptr;
        },
        [&rows](int r) { return rows[r].timestamp; });
}

void _WaterfallImageRenderer::build_ring(int W, int rows_given,
                                         const std::function<const double*(int)>& row,
                                         const std::function<double(int)>& time) {
    QVector<QRgb> lut;
    double low = 0;
    double high = 0;
    int R = 0;
    int Wr = W;
    {
        QMutexLocker locker(&m_render_lock);
        lut = m_lut;
        low = m_black;
        high = m_white;
        R = m_R.value_or(rows_given);
        Wr = ring_width(W);
    }
    if (R <= 0 || W <= 0)
        return;
    QImage ring(Wr, 2 * R, IMAGE_FORMAT);
    std::deque<SourceRow> sources;
    QVector<double> blank;
    for (int r = 0; r < R; ++r) {
        auto* line = reinterpret_cast<QRgb*>(ring.scanLine(r));
        const double* values = r < rows_given ? row(r) : nullptr;
        if (values) {
            colour_map(map_row(values, W, Wr), Wr, lut.constData(), low, high, line);
            // Row 0 is the newest, so pushing to the front leaves the deque oldest first, the
            // order in which add_row_to_ring appends and get_hslice counts.
            sources.push_front({time(r), QVector<double>(values, values + W)});
        } else {
            if (blank.isEmpty())
                blank.fill(NO_DATA, Wr);
            colour_map(blank.constData(), Wr, lut.constData(), low, high, line);
        }
    }
    install_ring(std::move(ring), R, std::move(sources), W);
}

void _WaterfallImageRenderer::install_ring(QImage ring, int R, std::deque<SourceRow> sources,
                                           std::optional<int> W) {
    std::memcpy(ring.scanLine(R), ring.constScanLine(0),
                static_cast<size_t>(ring.bytesPerLine()) * R);
    {
        QMutexLocker locker(&m_render_lock);
        // A history picture passes no W, so m_W keeps the live model's column count.
        if (W)
            m_W = W;
        m_R = R;
        m_source_rows = std::move(sources);
        m_c = R;
        m_ring = ring;
    }
    point_raw_image();
    m_image_ready = true;
}

// m_raw does not own its pixels, so this must follow every change of m_ring or m_c; otherwise
// produce_frame would copy from the wrong lines or from freed memory.
void _WaterfallImageRenderer::point_raw_image() {
    const int R = m_ring.height() / 2;
    // A window onto the ring buffer's memory: no pixels are copied.
    m_raw =
        QImage(m_ring.constScanLine(m_c), m_ring.width(), R, m_ring.bytesPerLine(), IMAGE_FORMAT);
    m_has_raw = true;
}

void _WaterfallImageRenderer::add_row_to_ring(const WaterfallRow& row) {
    if (!m_image_ready)
        return;
    QVector<QRgb> lut;
    double low = 0;
    double high = 0;
    int c = 0;
    int W = 0;
    int Wr = 0;
    {
        QMutexLocker locker(&m_render_lock);
        if (!m_W || !m_R || row.power.size() != *m_W)
            return;
        W = *m_W;
        Wr = ring_width(W);
        // m_output may already hold a new size while the ring still has the old one; writing Wr
        // pixels would then not fit the line.
        if (m_ring.width() != Wr || m_ring.height() != 2 * *m_R)
            return;
        const int R = *m_R;
        // The write line moves up by one and wraps: for R = 4, m_c runs 4, 3, 2, 1, 0, 3. The
        // value R occurs just after install_ring.
        m_c = m_c - 1 < 0 ? R - 1 : m_c - 1;
        c = m_c;
        m_source_rows.push_back({row.timestamp, row.power});
        while (static_cast<int>(m_source_rows.size()) > R)
            m_source_rows.pop_front();
        lut = m_lut;
        low = m_black;
        high = m_white;
    }
    const int R = m_ring.height() / 2;
    auto* line = reinterpret_cast<QRgb*>(m_ring.scanLine(c));
    const double* values = nullptr;
    // The sizes must agree because m_source_x belongs to the last model image and the row may come
    // from another axis. The emptiness test also makes first and last valid.
    if (!row.source.isEmpty() && row.source.size() == m_source_x.size() &&
        m_source_x.first() < m_source_x.last()) {
        // The capture's own bins: each lands where the spectrum draws it, also where a group
        // of the reduced row straddles a pixel edge.
        std::optional<QPair<double, double>> view;
        {
            QMutexLocker locker(&m_render_lock);
            view = m_view;
        }
        const double lower = view ? view->first : m_source_x.first();
        const double upper = view ? view->second : m_source_x.last();
        if (!m_source_columns.built_from(m_source_x, lower, upper, Wr, 1))
            m_source_columns = WaterfallColumns(m_source_x, lower, upper, Wr);
        m_reduced.resize(Wr);
        m_source_columns.reduce(row.source.constData(), m_reduced.data());
        values = m_reduced.constData();
    } else {
        values = map_row(row.power.constData(), W, Wr);
    }
    colour_map(values, Wr, lut.constData(), low, high, line);
    // The second copy keeps R consecutive lines valid wherever the window starts, so scrolling
    // costs two line writes instead of moving the whole picture.
    std::memcpy(m_ring.scanLine(c + R), line, static_cast<size_t>(Wr) * sizeof(QRgb));
    point_raw_image();
}

void _WaterfallImageRenderer::show_no_data() {
    QVector<QRgb> lut;
    double low = 0;
    double high = 0;
    {
        QMutexLocker locker(&m_render_lock);
        lut = m_lut;
        low = m_black;
        high = m_white;
    }
    // Two by two pixels of one colour are enough, as produce_frame stretches them. Unlike the
    // window point_raw_image makes, this image owns its pixels.
    QImage image(2, 2, IMAGE_FORMAT);
    const double blank[2] = {NO_DATA, NO_DATA};
    for (int r = 0; r < 2; ++r)
        colour_map(blank, 2, lut.constData(), low, high,
                   reinterpret_cast<QRgb*>(image.scanLine(r)));
    m_raw = image;
    m_has_raw = true;
}

void _WaterfallImageRenderer::apply_resize(const QSize& size, bool height_changed) {
    WaterfallModel* model = nullptr;
    bool width_changed = false;
    {
        QMutexLocker locker(&m_render_lock);
        // Compared with the size last stored, not with the event's old size. For the first size
        // onImageResize has already stored m_output, so that change shows in height_changed alone.
        width_changed = !m_output || m_output->width() != size.width();
        m_output = size;
        m_R = size.height();
        model = m_model;
    }
    if (!height_changed && !width_changed)
        return;
    // An earlier moment on screen is redrawn from its stored rows; going on to the model would
    // replace it with live data.
    if (!m_history.empty()) {
        build_history(m_history);
        return;
    }
    // One ring column per pixel: a new width maps the bins onto the pixels anew, as the spectrum
    // above does, rather than stretching the old pixels. The model's lock is taken outside the
    // render lock.
    if (model && model->x_length()) {
        build_from_model(model);
    } else {
        // The ring buffer no longer matches the new size: rows wait for the next full image.
        m_image_ready = false;
        show_no_data();
    }
}

void _WaterfallImageRenderer::onImageResize(const QSize& new_size, const QSize& old_size) {
    if (new_size.width() <= 0 || new_size.height() <= 0)
        return;
    // Qt gives an invalid old size with a widget's first resize. The size is stored at once so
    // that set_new_data_model and full_refresh, which test m_R, work before the queued action has
    // run.
    if (old_size == QSize(-1, -1)) {
        QMutexLocker locker(&m_render_lock);
        m_output = new_size;
        m_R = new_size.height();
    }
    if (new_size == old_size)
        return;
    const bool height_changed = new_size.height() != old_size.height();
    m_queue.push(WaterfallJob::make_action(
        [this, new_size, height_changed] { apply_resize(new_size, height_changed); }));
}

void _WaterfallImageRenderer::queue_model_image(WaterfallModel* model, bool replace) {
    int R = 0;
    bool back = false;
    {
        QMutexLocker locker(&m_render_lock);
        if (!m_R)
            return;
        R = *m_R;
        back = m_looking_back;
    }
    const std::optional<int> W = model ? model->x_length() : std::nullopt;
    // The switch of model travels as a job, so the rendering thread changes m_model and m_W just
    // before it draws the picture queued behind it.
    const auto take_model = [this, model, W] {
        return WaterfallJob::make_action([this, model, W] {
            QMutexLocker locker(&m_render_lock);
            m_model = model;
            m_W = W;
        });
    };
    if (back) {
        // The earlier moment stays on screen; the model's change applies when live returns.
        WaterfallJob history;
        history.kind = WaterfallJob::Kind::History;
        // replace drops a pending History job along with the rows, so the stored moment is queued
        // again. This also redraws it after a change of colours, levels or view.
        history.stored = m_shown_history;
        std::vector<WaterfallJob> jobs;
        if (replace)
            jobs.push_back(take_model());
        jobs.push_back(std::move(history));
        m_queue.replace(std::move(jobs));
        return;
    }
    if (!W) {
        m_queue.push(WaterfallJob::make_no_data());
        return;
    }
    // The rows are read on the calling thread and travel with the job, so drawing them needs no
    // model lock.
    WaterfallJob image = WaterfallJob::make_rows_image(
        model->get_latest_rows(R), *W, model->get_x_data().value_or(QVector<double>()));
    image.bins_per_value = model->bins_per_value();
    image.source_x = model->source_x();
    if (!replace) {
        m_queue.push(std::move(image));
        return;
    }
    std::vector<WaterfallJob> jobs;
    jobs.push_back(take_model());
    jobs.push_back(std::move(image));
    m_queue.replace(std::move(jobs));
}

void _WaterfallImageRenderer::add_image_row(const WaterfallRow& row) {
    if (looking_back())
        return;
    WaterfallModel* current = model();
    // The first row after a reset may belong to a new axis, which a row job does not carry, so a
    // full image is queued in its place.
    if (current && current->row_count() == 1) {
        set_new_data_model(current);
        return;
    }
    std::optional<int> R;
    {
        QMutexLocker locker(&m_render_lock);
        R = m_R;
    }
    // Before the first size, the full image takes as many rows as the model holds.
    const int keep = R ? *R : current ? current->max_len() : WaterfallModel::DEFAULT_MAX_LEN;
    m_queue.push_row(WaterfallJob::make_row(row), keep);
}

void _WaterfallImageRenderer::set_image_data(const WaterfallMatrix& matrix,
                                             std::function<void()> action,
                                             const QVector<double>& times) {
    std::vector<WaterfallJob> jobs;
    if (action)
        jobs.push_back(WaterfallJob::make_action(std::move(action)));
    WaterfallModel* current = model();
    const QVector<double> x =
        current ? current->get_x_data().value_or(QVector<double>()) : QVector<double>();
    // An axis of another length would put values at wrong frequencies; an empty one makes map_row
    // take its path without an axis.
    WaterfallJob image =
        WaterfallJob::make_image(matrix, times, x.size() == matrix.cols ? x : QVector<double>());
    image.bins_per_value = current && x.size() == matrix.cols ? current->bins_per_value() : 1;
    jobs.push_back(std::move(image));
    m_queue.replace(std::move(jobs));
}

void _WaterfallImageRenderer::set_new_data_model(WaterfallModel* model) {
    WaterfallModel* old = nullptr;
    bool have_rows = false;
    {
        QMutexLocker locker(&m_render_lock);
        old = m_model;
        have_rows = m_R.has_value();
        // Before the first size the pointer is all that is stored; the picture follows when
        // apply_resize builds it from this model.
        if (!have_rows)
            m_model = model;
    }
    if (old != model) {
        // Left connected, the former model would stop this renderer's thread on being destroyed.
        if (old)
            disconnect(old, &WaterfallModel::sigClosing, this,
                       &_WaterfallImageRenderer::model_closing);
        if (model)
            connect(model, &WaterfallModel::sigClosing, this,
                    &_WaterfallImageRenderer::model_closing);
    }
    if (!have_rows)
        return;
    // For a live view without an axis, queue_model_image queues no switch of model, so the pointer
    // is set here.
    if (model && !model->x_length()) {
        QMutexLocker locker(&m_render_lock);
        m_model = model;
    }
    queue_model_image(model, true);
}

// Colours, levels and view are baked into the ring's pixels, so a change means drawing the visible
// rows again from their values. Without a row count a no-data picture is queued instead.
void _WaterfallImageRenderer::full_refresh() {
    bool have_rows = false;
    WaterfallModel* current = nullptr;
    {
        QMutexLocker locker(&m_render_lock);
        have_rows = m_R.has_value();
        current = m_model;
    }
    if (!have_rows) {
        m_queue.push(WaterfallJob::make_no_data());
        return;
    }
    queue_model_image(current, false);
}

void _WaterfallImageRenderer::setLookupTable(const QVector<QRgb>& table) {
    if (table.size() != LUT_POINTS) {
        qCWarning(lcWaterfallRenderer) << "ignored a lookup table of" << table.size() << "colours";
        return;
    }
    {
        QMutexLocker locker(&m_render_lock);
        if (table == m_lut)
            return;
        m_lut = table;
    }
    if (m_has_raw)
        full_refresh();
}

void _WaterfallImageRenderer::set_lookup_levels(double black_level, double white_level) {
    {
        QMutexLocker locker(&m_render_lock);
        if (black_level == m_black && white_level == m_white)
            return;
        m_black = black_level;
        m_white = white_level;
    }
    full_refresh();
}

void _WaterfallImageRenderer::show_rows(std::vector<StoredRow> rows) {
    {
        QMutexLocker locker(&m_render_lock);
        // The flag goes up before the job is queued, so add_image_row stops adding live rows;
        // those already pending are dropped by replace.
        m_looking_back = true;
        m_shown_history = rows;
    }
    WaterfallJob job;
    job.kind = WaterfallJob::Kind::History;
    job.stored = std::move(rows);
    std::vector<WaterfallJob> jobs;
    jobs.push_back(std::move(job));
    m_queue.replace(std::move(jobs));
}

void _WaterfallImageRenderer::show_live() {
    {
        QMutexLocker locker(&m_render_lock);
        if (!m_looking_back)
            return;
        // Must be cleared before queue_model_image runs, which would otherwise queue the stored
        // moment again.
        m_looking_back = false;
        m_shown_history.clear();
    }
    WaterfallModel* current = model();
    if (current && current->x_length())
        queue_model_image(current, true);
    else
        full_refresh();
}

bool _WaterfallImageRenderer::looking_back() const {
    QMutexLocker locker(&m_render_lock);
    return m_looking_back;
}

// Works like build_ring, except that each row brings its own frequencies, so rows of different
// widths or ranges can share one picture. A row whose axis is empty or does not match its values
// is painted blank and gets no source entry.
void _WaterfallImageRenderer::build_history(const std::vector<StoredRow>& rows) {
    QVector<QRgb> lut;
    double low = 0;
    double high = 0;
    int R = 0;
    int Wr = 0;
    std::optional<QPair<double, double>> view;
    {
        QMutexLocker locker(&m_render_lock);
        lut = m_lut;
        low = m_black;
        high = m_white;
        R = m_R.value_or(static_cast<int>(rows.size()));
        Wr = m_output && m_output->width() > 0 ? m_output->width()
             : rows.empty()                    ? 1
                                               : static_cast<int>(rows.front().x.size());
        view = m_view;
    }
    if (R <= 0 || Wr <= 0)
        return;
    QImage ring(Wr, 2 * R, IMAGE_FORMAT);
    std::deque<SourceRow> sources;
    QVector<double> mapped(Wr);
    QVector<double> blank(Wr, NO_DATA);
    // Rows of one axis share their frequencies: one map per axis.
    WaterfallColumns columns;
    for (int r = 0; r < R; ++r) {
        auto* line = reinterpret_cast<QRgb*>(ring.scanLine(r));
        if (r < static_cast<int>(rows.size()) && !rows[r].x.isEmpty() &&
            rows[r].x.size() == rows[r].power.size()) {
            const StoredRow& row = rows[r];
            const double lower = view ? view->first : row.x.first();
            const double upper = view ? view->second : row.x.last();
            if (!columns.built_from(row.x, lower, upper, Wr, 1))
                columns = WaterfallColumns(row.x, lower, upper, Wr);
            columns.reduce(row.power.constData(), mapped.data());
            colour_map(mapped.constData(), Wr, lut.constData(), low, high, line);
            sources.push_front({row.timestamp, row.power});
        } else {
            colour_map(blank.constData(), Wr, lut.constData(), low, high, line);
        }
    }
    install_ring(std::move(ring), R, std::move(sources));
}

void _WaterfallImageRenderer::set_view_range(double lower, double upper) {
    // The negated test also turns away NaN limits, which a check for upper <= lower would let
    // through.
    if (!(upper > lower))
        return;
    {
        QMutexLocker locker(&m_render_lock);
        if (m_view && m_view->first == lower && m_view->second == upper)
            return;
        m_view = QPair<double, double>(lower, upper);
    }
    if (m_has_raw)
        full_refresh();
}

std::optional<QPair<double, double>> _WaterfallImageRenderer::view_range() const {
    QMutexLocker locker(&m_render_lock);
    return m_view;
}

QVariantMap _WaterfallImageRenderer::get_stats() const {
    QMutexLocker locker(&m_stats_lock);
    return {{QStringLiteral("max_backlog"), m_max_backlog}};
}

std::optional<QPair<QVector<double>, QVector<double>>>
_WaterfallImageRenderer::get_hslice(int y) const {
    WaterfallModel* current = model();
    // The model's lock is taken outside the render lock, as everywhere.
    const auto x = current ? current->get_x_data() : std::nullopt;
    QMutexLocker locker(&m_render_lock);
    // y counts down from the newest row, while the deque has the newest at the back: with 5 rows,
    // y = 0 gives index 4, and y = 5 gives -1 and so no result.
    const int index = static_cast<int>(m_source_rows.size()) - y - 1;
    if (y < 0 || index < 0)
        return std::nullopt;
    if (!x)
        return QPair<QVector<double>, QVector<double>>{};
    return QPair<QVector<double>, QVector<double>>{*x, m_source_rows[index].power};
}

QPair<QVector<double>, QVector<double>> _WaterfallImageRenderer::get_vslice(int column) const {
    QMutexLocker locker(&m_render_lock);
    QVector<double> index;
    QVector<double> values;
    for (const SourceRow& r : m_source_rows) {
        if (column < 0 || column >= r.power.size())
            continue;
        // Numbers the values kept, from 0 for the oldest; a row too short for the column is
        // skipped without leaving a gap.
        index.append(index.size());
        values.append(r.power.at(column));
    }
    return {index, values};
}

std::optional<double> _WaterfallImageRenderer::row_time(int y) const {
    QMutexLocker locker(&m_render_lock);
    const int index = static_cast<int>(m_source_rows.size()) - y - 1;
    if (y < 0 || index < 0)
        return std::nullopt;
    const double t = m_source_rows[index].timestamp;
    // build_full_image stores NaN for rows that came without a time, and this reports them as
    // having none.
    if (std::isnan(t))
        return std::nullopt;
    return t;
}

WaterfallModel* _WaterfallImageRenderer::model() const {
    QMutexLocker locker(&m_render_lock);
    return m_model;
}

QVector<QRgb> _WaterfallImageRenderer::lookup_table() const {
    QMutexLocker locker(&m_render_lock);
    return m_lut;
}

QPair<double, double> _WaterfallImageRenderer::levels() const {
    QMutexLocker locker(&m_render_lock);
    return {m_black, m_white};
}

std::optional<int> _WaterfallImageRenderer::columns() const {
    QMutexLocker locker(&m_render_lock);
    return m_W;
}

std::optional<int> _WaterfallImageRenderer::image_rows() const {
    QMutexLocker locker(&m_render_lock);
    return m_R;
}

int _WaterfallImageRenderer::source_row_count() const {
    QMutexLocker locker(&m_render_lock);
    // Counts rows that hold data, so it stays below image_rows while the picture still has blank
    // lines.
    return static_cast<int>(m_source_rows.size());
}

#pragma once
// _WaterfallImageRenderer: composes the waterfall image on a rendering thread of its own. The GUI
// thread only queues work (rows, full images, actions) and receives finished frames, scaled to
// the widget, through a queued signal. The thread owns the ring buffer (two copies of the image,
// one after the other, so a new row costs one pixel row and never moves the image) and the raw
// image. A GUI-thread timer grants one frame per period, so a burst of rows costs one frame and a
// busy GUI thread never has frames piling up. Powers in dBm.
//
// Public operations are for the GUI thread. The owner stops and joins the thread (stop_thread,
// also done by the destructor and when the model goes away).

#include "displays/waterfall_columns.h"
#include "displays/waterfall_model.h"
#include "displays/waterfall_store.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QRgb>
#include <QSize>
#include <QTimer>
#include <QVariantMap>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QThread;

// One piece of work for the rendering thread.
struct WaterfallJob {
    // Rows: a full image from the model's newest rows as they were when queued (shared arrays,
    // so the GUI thread never builds an image-sized matrix).
    enum class Kind { Action, Row, Image, NoData, ModelImage, History };
    Kind kind = Kind::Action;
    std::function<void()> action;
    WaterfallRow row;
    WaterfallMatrix image;          // newest row first
    QVector<double> times;          // one per image row, NaN for padding
    std::vector<WaterfallRow> rows; // newest first
    int width = 0;
    QVector<double> x; // the bins' frequencies (Hz) of an image's rows; may be empty
    int bins_per_value = 1;
    QVector<double> source_x;      // the capture's own bins' frequencies when rows are reduced
    std::vector<StoredRow> stored; // History: newest first, each with its own frequencies

    static WaterfallJob make_action(std::function<void()> f);
    static WaterfallJob make_row(const WaterfallRow& r);
    static WaterfallJob make_image(const WaterfallMatrix& m, const QVector<double>& t,
                                   const QVector<double>& x = {});
    static WaterfallJob make_no_data();
    static WaterfallJob make_rows_image(std::vector<WaterfallRow> rows, int width,
                                        const QVector<double>& x = {});
};

// First-in first-out job queue shared by the GUI thread (producer) and the rendering thread
// (consumer, which always takes everything at once). Any thread.
class WaterfallJobQueue {
public:
    void push(WaterfallJob job);
    // Appends a row; of the rows queued after the last other job only the newest keep stay. A
    // ring of keep rows shows nothing older, so while the renderer falls behind (it waits for
    // frame permission from the GUI thread) the queue holds at most a screenful of rows.
    void push_row(WaterfallJob job, int keep);
    // Drops every queued row and image and appends jobs, in one step (queued actions stay).
    void replace(std::vector<WaterfallJob> jobs);
    // Everything queued, oldest first. With block, waits until there is a job or keep_waiting
    // turns false (then returns what there is, possibly nothing).
    std::vector<WaterfallJob> take_all(bool block, const std::atomic<bool>* keep_waiting = nullptr);
    void wake_all();
    int size() const;

private:
    mutable QMutex m_mutex;
    QWaitCondition m_nonempty;
    std::deque<WaterfallJob> m_jobs;
};

class _WaterfallImageRenderer : public QObject {
    Q_OBJECT
public:
    static constexpr double FRAME_WAIT_TIMEOUT_s = 0.2;
    static constexpr int LUT_POINTS = 256;

    _WaterfallImageRenderer(WaterfallModel* model, const QVector<QRgb>& lookup_table,
                            double black_level, double white_level, double max_frame_rate_fps = 60,
                            QObject* parent = nullptr);
    ~_WaterfallImageRenderer() override;

    void start_thread();
    // Clears the active flag, wakes the thread from either wait and joins it. Idempotent.
    void stop_thread();
    bool thread_running() const;
    QString thread_name() const { return m_thread_name; }

    void onImageResize(const QSize& new_size, const QSize& old_size);
    void onFPSTimer();
    // A new row of the model: the first row after a reset switches to a full image.
    void add_image_row(const WaterfallRow& row);
    // Replaces the whole queue by the action (when given) and a full image (newest row first).
    void set_image_data(const WaterfallMatrix& matrix, std::function<void()> action = {},
                        const QVector<double>& times = {});
    void set_new_data_model(WaterfallModel* model);
    void setLookupTable(const QVector<QRgb>& table);
    void set_lookup_levels(double black_level, double white_level);
    // The frequencies (Hz) at the image's left edge and one pixel past its right edge: the
    // spectrum plot's visible range, so that each frequency lands on the spectrum's pixel column.
    // Until it is set, the model's first and last frequency.
    void set_view_range(double lower, double upper);
    std::optional<QPair<double, double>> view_range() const;
    // Queues the model's newest R rows as a full image (the no-data image without x data).
    void full_refresh();
    // Looking back: shows these rows (newest first, each with its own frequencies) instead of
    // the model's, and keeps them through resizes, level changes and model resets; live rows are
    // not drawn meanwhile. show_live returns to the model's newest rows.
    void show_rows(std::vector<StoredRow> rows);
    void show_live();
    bool looking_back() const;

    QVariantMap get_stats() const;
    // Row slice for widget row y: (the model's x data, that source row); nullopt when y is below
    // the populated rows.
    std::optional<QPair<QVector<double>, QVector<double>>> get_hslice(int y) const;
    // Column slice: (0..k-1, the column's value in each of the k source rows, oldest first).
    QPair<QVector<double>, QVector<double>> get_vslice(int column) const;
    // UTC seconds of the source row shown at widget row y, when there is one.
    std::optional<double> row_time(int y) const;

    WaterfallModel* model() const;
    QVector<QRgb> lookup_table() const;
    QPair<double, double> levels() const;
    std::optional<int> columns() const;    // W
    std::optional<int> image_rows() const; // R
    int source_row_count() const;
    int frame_period_ms() const { return m_frame_timer.interval(); }
    qint64 job_count() const { return m_job_count.load(); }
    int pending_jobs() const { return m_queue.size(); }

    // Without a running thread: takes every queued job and processes it on the calling thread,
    // then produces a frame as the thread would (emitting sigNewImageReady directly). Returns
    // whether a frame was produced. For tests and benchmarks.
    bool process_pending();
    // A copy of the unscaled image (render-thread state; only meaningful without the thread).
    QImage raw_image() const { return m_raw.copy(); }
    bool image_ready() const { return m_image_ready; }
    int start_row() const { return m_c; }

    // Colour index of power v between the levels (-inf and everything below low give 0).
    static int colour_index(double v, double low, double high);
    static void colour_map(const double* values, int n, const QRgb* lut, double low, double high,
                           QRgb* out);

signals:
    void sigNewImageReady(const QImage& image);
    void sigStatsChanged();

private:
    struct SourceRow {
        double timestamp;
        QVector<double> power;
    };

    void run();
    void process_jobs(std::vector<WaterfallJob>& jobs);
    bool produce_frame();
    bool wait_for_frame_permission();
    void build_full_image(const WaterfallMatrix& m, const QVector<double>& times);
    void build_from_model(WaterfallModel* model);
    void build_from_rows(const std::vector<WaterfallRow>& rows, int W);
    void build_history(const std::vector<StoredRow>& rows);
    // Colours rows 0..R-1 (row(r) gives a row's W values, or nullptr for no data) into a new ring
    // buffer and makes it current.
    void build_ring(int W, int rows_given, const std::function<const double*(int)>& row,
                    const std::function<double(int)>& time);
    void add_row_to_ring(const WaterfallRow& row);
    void show_no_data();
    void apply_resize(const QSize& size, bool height_changed);
    void point_raw_image();
    // Copies the first R rows of a freshly drawn ring into its second half and makes it the
    // current image, with the rows' sources (and W, when given, as the values per row).
    void install_ring(QImage ring, int R, std::deque<SourceRow> sources,
                      std::optional<int> W = std::nullopt);
    void model_closing();
    // Ring-buffer width for W columns: the output's width (one ring column per pixel), or W
    // before the output has a size. Under the render lock.
    int ring_width(int W) const;
    // The row of W values as the ring's Wr pixel columns show it (render thread).
    const double* map_row(const double* values, int W, int Wr);
    void queue_model_image(WaterfallModel* model, bool replace);

    // Guards W, R, c, the source rows, the ring buffer's replacement, the table, the levels, the
    // output size and the model pointer. Never held while colouring or scaling.
    mutable QRecursiveMutex m_render_lock;
    mutable QMutex m_stats_lock;

    WaterfallModel* m_model;
    QVector<QRgb> m_lut;
    double m_black;
    double m_white;
    std::optional<int> m_W;
    std::optional<int> m_R;
    int m_c = 0;
    std::deque<SourceRow> m_source_rows;
    std::optional<QSize> m_output;
    std::optional<QPair<double, double>> m_view;
    bool m_looking_back = false;
    std::vector<StoredRow> m_shown_history; // GUI thread's copy, for refreshes

    // Rendering-thread state.
    QImage m_ring;
    QImage m_raw;
    QVector<double> m_reduced;
    QVector<double> m_x; // frequencies of the rows in the ring
    int m_bins_per_value = 1;
    QVector<double> m_source_x; // the capture's bins, for rows that bring them
    WaterfallColumns m_source_columns;
    WaterfallColumns m_columns;
    std::vector<StoredRow> m_history; // render thread: the rows of the image while looking back
    bool m_image_ready = false;
    std::atomic<bool> m_has_raw{false};

    WaterfallJobQueue m_queue;
    std::atomic<qint64> m_job_count{0};
    int m_max_backlog = 0;

    QMutex m_frame_mutex;
    QWaitCondition m_frame_cond;
    bool m_frame_ok = true;
    QTimer m_frame_timer;

    std::atomic<bool> m_active{true};
    QThread* m_thread = nullptr;
    QString m_thread_name;
};

#pragma once
// WaterfallModel: the recent history of power spectra (dBm), one row per capture, shared by the
// waterfall and the persistence display. Rows are appended and the model reset on the GUI thread;
// the waterfall's rendering thread reads the newest rows. Every access to the history goes
// through one re-entrant lock, and the signals are emitted with it held.

#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QVariant>
#include <QVector>

#include <deque>
#include <optional>
#include <vector>

// One capture's row: UTC seconds since the epoch, x-length powers in dBm, optional metadata.
struct WaterfallRow {
    double timestamp = 0.0;
    QVector<double> power;
    QVariant metadata;
    // A reduced row as the model announces it carries the capture's own values too (shared, and
    // never kept in the history), so the waterfall can draw its newest row from every bin.
    QVector<double> source;
};
Q_DECLARE_METATYPE(WaterfallRow)

// A dense row-major matrix of doubles; -inf marks "no data".
struct WaterfallMatrix {
    int rows = 0;
    int cols = 0;
    QVector<double> values;

    WaterfallMatrix() = default;
    WaterfallMatrix(int r, int c, double fill);
    double at(int r, int c) const { return values.at(r * cols + c); }
    const double* row(int r) const { return values.constData() + r * cols; }
    double* row(int r) { return values.data() + r * cols; }
};

// Group maxima: n values in groups of ceil(n / max_bins) (the last group padded with -inf), one
// maximum per group, so narrow peaks survive. Values already within max_bins come back as they
// are.
QVector<double> power_resample_smaller(const QVector<double>& data, int max_bins);
// The length power_resample_smaller gives for n values.
int resampled_length(int n, int max_bins);

class WaterfallModel : public QObject {
    Q_OBJECT
public:
    static constexpr int DEFAULT_MAX_LEN = 2048;
    static constexpr int DEFAULT_MAX_BINS = 6000;

    explicit WaterfallModel(const std::optional<QVector<double>>& x_data = std::nullopt,
                            int max_len = DEFAULT_MAX_LEN, int max_bins = DEFAULT_MAX_BINS,
                            QObject* parent = nullptr);
    ~WaterfallModel() override;

    // Appends one power array (reduced first when wider than the maximum bins). Without a
    // timestamp the row gets the current UTC time. A row whose length differs from the x length
    // is a caller's mistake: it is reported and refused (false).
    bool add_row(const QVector<double>& data, const QVariant& metadata = QVariant(),
                 std::optional<double> timestamp_s = std::nullopt);
    // Forgets the history and takes new x data (absent: no x data).
    void reset(const std::optional<QVector<double>>& new_x_data = std::nullopt);

    // The newest rows, newest first (row 0), padded with -inf rows up to num_rows when pad_black.
    // Absent when the model has no columns and no rows. timestamps, when given, receives one time
    // per returned row (NaN for padding).
    std::optional<WaterfallMatrix> get_latest_data(int num_rows, bool pad_black = true,
                                                   QVector<double>* timestamps = nullptr) const;
    // The newest rows themselves, newest first: the power arrays are shared, not copied.
    std::vector<WaterfallRow> get_latest_rows(int num_rows) const;
    // All rows, oldest first, one column per row (x length x row count).
    WaterfallMatrix get_all_data() const;
    // (timestamps, power of the first column at or above x), oldest first.
    QPair<QVector<double>, QVector<double>> get_vslice(double x) const;
    void set_max_len(int max_len);

    std::optional<QVector<double>> get_x_data() const;
    // The frequencies of the capture's own bins when rows are reduced (else empty).
    QVector<double> source_x() const;
    std::optional<int> x_length() const;
    int max_len() const;
    int max_bins() const { return m_max_bins; }
    // Capture bins behind each value of a row: 1, or the group size of reduced rows.
    int bins_per_value() const;
    int row_count() const;

    // The lock the rendering thread shares; take it before any lock of the renderer.
    QRecursiveMutex& lock() const { return m_lock; }

signals:
    void sigNewDataRow(const WaterfallRow& row);
    // The new x data (empty when absent); the history is empty at this point.
    void sigReset(const QVector<double>& x_data);
    // Emitted first thing in the destructor, so readers on other threads can stop in time.
    void sigClosing();

private:
    mutable QRecursiveMutex m_lock;
    std::optional<QVector<double>> m_x_data;
    QVector<double> m_source_x;
    std::optional<int> m_x_len;
    int m_bins_per_value = 1;
    int m_max_len;
    int m_max_bins;
    std::deque<WaterfallRow> m_history;
};

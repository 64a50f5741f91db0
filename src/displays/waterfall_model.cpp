/*
 * Keeps a bounded history of power rows and hands it out in several layouts. add_row reduces a
 * wide row to group maxima, stores it, drops the oldest rows beyond the limit and announces the
 * new one; reset empties the history and sets the axis whose length later rows must match. Both
 * emit while holding m_lock, which is recursive, so a slot called directly may read the model
 * back. The deque runs oldest first, and the newest-first readers index it from the back.
 */
#include "displays/waterfall_model.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcWaterfallModel, "waterfall_model")

namespace {

constexpr double NO_DATA = -std::numeric_limits<double>::infinity();

// Rounds up, so a reduced row never exceeds max_bins: 10000 values at a limit of 6000 give groups
// of 2 and a row of 5000.
int group_size(int n, int max_bins) {
    return max_bins > 0 ? (n + max_bins - 1) / max_bins : 1;
}

} // namespace

WaterfallMatrix::WaterfallMatrix(int r, int c, double fill)
    : rows(r), cols(c), values(r * c, fill) {}

// Must round as power_resample_smaller does, since reset sizes the axis with it and add_row
// refuses rows of another length.
int resampled_length(int n, int max_bins) {
    if (n <= max_bins || max_bins <= 0)
        return n;
    const int g = group_size(n, max_bins);
    return (n + g - 1) / g;
}

QVector<double> power_resample_smaller(const QVector<double>& data, int max_bins) {
    const int n = data.size();
    if (n <= max_bins || max_bins <= 0)
        return data;
    const int g = group_size(n, max_bins);
    const int out_len = (n + g - 1) / g;
    QVector<double> out(out_len);
    const double* in = data.constData();
    double* o = out.data();
    for (int k = 0; k < out_len; ++k) {
        const int begin = k * g;
        const int end = std::min(begin + g, n);
        // The padding of the last group is -inf, which never wins a maximum.
        double m = NO_DATA;
        // NaN loses the comparison too, so a group holding one still gives the maximum of its
        // other values.
        for (int i = begin; i < end; ++i)
            m = in[i] > m ? in[i] : m;
        o[k] = m;
    }
    return out;
}

WaterfallModel::WaterfallModel(const std::optional<QVector<double>>& x_data, int max_len,
                               int max_bins, QObject* parent)
    : QObject(parent), m_max_len(std::max(1, max_len)), m_max_bins(std::max(1, max_bins)) {
    // Qt needs the type registered at run time before a queued connection can carry a row to
    // another thread.
    qRegisterMetaType<WaterfallRow>();
    if (x_data) {
        m_x_data = x_data;
        m_x_len = x_data->size();
    }
}

WaterfallModel::~WaterfallModel() {
    emit sigClosing();
}

bool WaterfallModel::add_row(const QVector<double>& data, const QVariant& metadata,
                             std::optional<double> timestamp_s) {
    // The history keeps its rows for long, so a row must not keep a much larger allocation alive
    // than its values need (a spectrum cut from a wider block may still own the whole block).
    const bool oversized = data.capacity() > data.size() + data.size() / 4;
    // Within the bin limit, 1000 values in storage for 1250 are shared as they are; with room for
    // 1251 they are copied into a fitting array.
    const QVector<double> row = data.size() > m_max_bins ? power_resample_smaller(data, m_max_bins)
                                : oversized ? QVector<double>(data.constBegin(), data.constEnd())
                                            : data;
    QMutexLocker locker(&m_lock);
    // With no axis yet, the first row sets one numbered 0, 1, 2 and so on, which fixes the length
    // of later rows until reset.
    if (!m_x_data) {
        QVector<double> bins(row.size());
        for (int i = 0; i < bins.size(); ++i)
            bins[i] = i;
        m_x_data = bins;
        m_x_len = bins.size();
    }
    if (row.size() != *m_x_len) {
        qCCritical(lcWaterfallModel).nospace()
            << "refused a row of " << row.size() << " values: the model's rows have " << *m_x_len;
        return false;
    }
    WaterfallRow r{timestamp_s ? *timestamp_s : QDateTime::currentMSecsSinceEpoch() / 1000.0,
                   row,
                   metadata,
                   {}};
    // Stored before source is filled in, so the history's copy stays without the full capture that
    // the announced copy may get below.
    m_history.push_back(r);
    while (static_cast<int>(m_history.size()) > m_max_len)
        m_history.pop_front();
    // reset fills m_source_x when the axis was wider than m_max_bins. A wide capture of another
    // length has no matching frequencies, so it is announced without its own bins.
    if (data.size() > m_max_bins && data.size() == m_source_x.size())
        r.source = data;
    emit sigNewDataRow(r);
    return true;
}

QVector<double> WaterfallModel::source_x() const {
    QMutexLocker locker(&m_lock);
    return m_source_x;
}

int WaterfallModel::bins_per_value() const {
    QMutexLocker locker(&m_lock);
    return m_bins_per_value;
}

void WaterfallModel::reset(const std::optional<QVector<double>>& new_x_data) {
    QMutexLocker locker(&m_lock);
    m_history.clear();
    if (new_x_data && new_x_data->size() > m_max_bins) {
        // Each reduced value stands for its group of bins: its frequency is the group's centre,
        // so a tone keeps its frequency through the reduction (groups do not tile the range
        // evenly when the bin count is not a multiple of the group size).
        const int n = resampled_length(new_x_data->size(), m_max_bins);
        const int g = group_size(new_x_data->size(), m_max_bins);
        const double* in = new_x_data->constData();
        const int N = new_x_data->size();
        QVector<double> x(n);
        // The last group may be short: 10 frequencies in groups of 4 end with indices 8 and 9, and
        // min keeps the upper index at 9.
        for (int k = 0; k < n; ++k)
            x[k] = (in[k * g] + in[std::min(N, k * g + g) - 1]) / 2;
        m_bins_per_value = g;
        m_source_x = *new_x_data;
        m_x_data = x;
    } else {
        m_x_data = new_x_data;
        m_bins_per_value = 1;
        m_source_x.clear();
    }
    if (m_x_data)
        m_x_len = m_x_data->size();
    else
        m_x_len.reset();
    emit sigReset(m_x_data.value_or(QVector<double>()));
}

std::optional<WaterfallMatrix> WaterfallModel::get_latest_data(int num_rows, bool pad_black,
                                                               QVector<double>* timestamps) const {
    num_rows = std::max(0, num_rows);
    std::vector<WaterfallRow> rows;
    std::optional<int> x_len;
    {
        // The matrix is filled after this lock is released, from row copies that share their
        // arrays, so the filling does not hold up add_row.
        QMutexLocker locker(&m_lock);
        x_len = m_x_len;
        const int take = std::min<int>(num_rows, static_cast<int>(m_history.size()));
        rows.reserve(take);
        for (int i = 0; i < take; ++i)
            rows.push_back(m_history[m_history.size() - 1 - i]);
    }
    if (timestamps)
        timestamps->clear();
    // A known axis without rows still gives a matrix: with pad_black it is num_rows lines of -inf.
    if (rows.empty() && (!x_len || *x_len == 0))
        return std::nullopt;
    const int cols = x_len.value_or(0);
    const int out_rows = pad_black ? std::max<int>(num_rows, rows.size()) : rows.size();
    WaterfallMatrix m(out_rows, cols, NO_DATA);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        std::copy(rows[r].power.constBegin(), rows[r].power.constEnd(), m.row(r));
        if (timestamps)
            timestamps->append(rows[r].timestamp);
    }
    if (timestamps)
        while (timestamps->size() < out_rows)
            timestamps->append(std::numeric_limits<double>::quiet_NaN());
    return m;
}

std::vector<WaterfallRow> WaterfallModel::get_latest_rows(int num_rows) const {
    QMutexLocker locker(&m_lock);
    const int take = std::clamp<int>(num_rows, 0, static_cast<int>(m_history.size()));
    std::vector<WaterfallRow> rows;
    rows.reserve(take);
    for (int i = 0; i < take; ++i)
        rows.push_back(m_history[m_history.size() - 1 - i]);
    return rows;
}

WaterfallMatrix WaterfallModel::get_all_data() const {
    QMutexLocker locker(&m_lock);
    const int cols = static_cast<int>(m_history.size());
    const int rows = m_x_len.value_or(0);
    // Transposed against get_latest_data: value r of history row c lies at r * cols + c, so time
    // runs along the columns.
    WaterfallMatrix m(rows, cols, NO_DATA);
    for (int c = 0; c < cols; ++c) {
        const double* src = m_history[c].power.constData();
        for (int r = 0; r < rows; ++r)
            m.values[r * cols + c] = src[r];
    }
    return m;
}

QPair<QVector<double>, QVector<double>> WaterfallModel::get_vslice(double x) const {
    QMutexLocker locker(&m_lock);
    if (!m_x_data || m_x_data->isEmpty())
        return {};
    // Needs ascending x data. With 10, 20, 30, x = 12 picks column 1, while x = 35 lies past the
    // end and falls back to the last column, 2.
    const auto it = std::lower_bound(m_x_data->constBegin(), m_x_data->constEnd(), x);
    const int column = it == m_x_data->constEnd() ? m_x_data->size() - 1
                                                  : static_cast<int>(it - m_x_data->constBegin());
    QVector<double> times;
    QVector<double> power;
    times.reserve(m_history.size());
    power.reserve(m_history.size());
    for (const WaterfallRow& r : m_history) {
        times.append(r.timestamp);
        power.append(r.power.at(column));
    }
    return {times, power};
}

void WaterfallModel::set_max_len(int max_len) {
    QMutexLocker locker(&m_lock);
    // A lower limit takes effect at once by dropping the oldest rows; zero or less counts as 1.
    m_max_len = std::max(1, max_len);
    while (static_cast<int>(m_history.size()) > m_max_len)
        m_history.pop_front();
}

std::optional<QVector<double>> WaterfallModel::get_x_data() const {
    QMutexLocker locker(&m_lock);
    return m_x_data;
}

std::optional<int> WaterfallModel::x_length() const {
    QMutexLocker locker(&m_lock);
    return m_x_len;
}

int WaterfallModel::max_len() const {
    QMutexLocker locker(&m_lock);
    return m_max_len;
}

int WaterfallModel::row_count() const {
    QMutexLocker locker(&m_lock);
    return static_cast<int>(m_history.size());
}

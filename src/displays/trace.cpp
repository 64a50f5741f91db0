#include "trace.h"

#include "core/controller.h"
#include "device/dsp.h"
#include "device/resolution.h"
#include "displays/plot_tools.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

const QString MODE_OFF = QStringLiteral("Off");
const QString MODE_AVERAGE = QStringLiteral("Average");
const QString MODE_MAX_HOLD = QStringLiteral("Max Hold");
const QString MODE_MIN_HOLD = QStringLiteral("Min Hold");

// The name of the app option that draws curves antialiased (off: antialiased polylines of long
// curves cost more than everything else in a live window).
const QString ANTIALIASED_CURVES = QStringLiteral("antialiased_curves");

// One pass of the running mean: adds p (and takes old, when a capture leaves) to the per-bin sums,
// and combines each new mean into d by OP (0: not at all, 1: replace, 2: maximum, 3: minimum).
// Returns whether a sum came out infinite or not a number, which the caller sums afresh.
template <int OP, bool LEAVING>
bool running_mean_pass(double* sum, const double* p, const double* old, double* d, int n,
                       double inv_count) {
    // Bit 63 ends up set when some sum's exponent is all ones (infinite or not a number): an
    // integer test, which unlike a floating-point one keeps the loop vectorised.
    std::uint64_t bad = 0;
    for (int i = 0; i < n; ++i) {
        const double s = LEAVING ? sum[i] - old[i] + p[i] : sum[i] + p[i];
        sum[i] = s;
        std::uint64_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        bad |= (bits & 0x7FF0000000000000ull) + (1ull << 52);
        const double m = s * inv_count;
        if (OP == 1)
            d[i] = m;
        else if (OP == 2)
            d[i] = d[i] < m ? m : d[i];
        else if (OP == 3)
            d[i] = m < d[i] ? m : d[i];
    }
    return (bad >> 63) != 0;
}

template <int OP>
bool running_mean(double* sum, const double* p, const double* old, double* d, int n,
                  double inv_count) {
    return old ? running_mean_pass<OP, true>(sum, p, old, d, n, inv_count)
               : running_mean_pass<OP, false>(sum, p, old, d, n, inv_count);
}

// Index of the value nearest x in an ascending array; the lower index on a tie.
int nearest_index(const QVector<double>& ascending, double x) {
    const auto it = std::lower_bound(ascending.cbegin(), ascending.cend(), x);
    const int right = static_cast<int>(it - ascending.cbegin());
    if (right == 0)
        return 0;
    if (right >= ascending.size())
        return ascending.size() - 1;
    const int left = right - 1;
    return (x - ascending[left] <= ascending[right] - x) ? left : right;
}

} // namespace

Trace::Trace(QCustomPlot* plot, SpecAController* controller, int name, const QColor& color,
             bool blank, QObject* parent)
    : QObject(parent), m_plot(plot), m_controller(controller), m_name(name), m_color(color),
      m_blank(blank), m_curve(new EnvelopeGraph(plot->xAxis, plot->yAxis)) {
    m_curve->setAntialiased(false);
    m_curve->setPen(QPen(m_color, 1));
    m_curve->setVisible(!blank);
    connect(controller, &SpecAController::trace_change, this, &Trace::trace_changed);
    connect(controller, &SpecAController::state_change, this, &Trace::state_changed);
    connect(controller, &SpecAController::plot_change, this, &Trace::plot_changed);
    connect(controller, &SpecAController::app_change, this, &Trace::app_changed);
}

QString Trace::mode() const {
    return m_trace_options.value(m_name).value(QStringLiteral("mode")).toString();
}

double Trace::vbw_ratio_filtered() const {
    const QVariant v = m_plot_options.value(QStringLiteral("vbw_ratio_filtered"));
    return v.isValid() ? v.toDouble() : 1.0;
}

bool Trace::on_plot() const {
    return m_curve->visible();
}

void Trace::set_average_factor(const QString& mode) {
    double factor = vbw_ratio_filtered();
    if (mode == MODE_AVERAGE) {
        const QVariant average = m_trace_options.value(-1).value(QStringLiteral("average"));
        factor *= average.isValid() ? average.toDouble() : 100.0;
    }
    // A factor that is not a number would never let the history shrink.
    m_average_factor = std::isfinite(factor) ? factor : 1.0;
}

void Trace::forget_history() {
    m_data_list.clear();
    m_sum.clear();
}

void Trace::clear() {
    m_curve->setVisible(false);
}

void Trace::clear_data() {
    m_data.clear();
    m_log_averaged = 1;
    forget_history();
    m_controller->apply_trace_options(m_name, {QStringLiteral("hold")},
                                      {QVariant::fromValue<qlonglong>(0)});
}

void Trace::drop_from_sum(const QVector<double>& row) {
    const double* r = row.constData();
    double* sum = m_sum.data();
    for (int i = 0; i < m_sum.size(); ++i) {
        if (std::isfinite(r[i]) && std::isfinite(sum[i])) {
            sum[i] -= r[i];
        } else {
            // Infinities do not subtract back out; sum that bin again.
            double s = 0.0;
            for (const auto& kept : m_data_list)
                s += kept[i];
            sum[i] = s;
        }
    }
}

void Trace::average_into(const QVector<double>& powers, Combine op) {
    const int n = powers.size();
    if (!m_data_list.empty() && m_data_list.front().size() != n)
        forget_history();
    auto full = [this] {
        return !m_data_list.empty() &&
               static_cast<double>(m_data_list.size()) >= m_average_factor + 1;
    };
    // The oldest capture leaves within the pass below; any beyond it (the factor shrank) first.
    QVector<double> leaving;
    while (full()) {
        QVector<double> oldest = std::move(m_data_list.front());
        m_data_list.pop_front();
        if (!full()) {
            leaving = std::move(oldest);
            break;
        }
        drop_from_sum(oldest);
    }
    if (m_data_list.empty() && leaving.isEmpty())
        m_sum.fill(0.0, n);
    m_data_list.push_back(powers);

    double* sum = m_sum.data();
    const double* p = powers.constData();
    const double* old = leaving.isEmpty() ? nullptr : leaving.constData();
    double* d = op == Combine::None ? nullptr : m_data.data();
    const double count = static_cast<double>(m_data_list.size());
    const double inv = 1.0 / count;
    bool bad = false;
    switch (op) {
    case Combine::None:
        bad = running_mean<0>(sum, p, old, d, n, inv);
        break;
    case Combine::Assign:
        bad = running_mean<1>(sum, p, old, d, n, inv);
        break;
    case Combine::Max:
        bad = running_mean<2>(sum, p, old, d, n, inv);
        break;
    case Combine::Min:
        bad = running_mean<3>(sum, p, old, d, n, inv);
        break;
    }
    if (!bad)
        return;
    // A bin met an infinity: its sum is made afresh from the captures kept, and its mean again.
    for (int i = 0; i < n; ++i) {
        if (std::isfinite(sum[i]))
            continue;
        double s = 0.0;
        for (const auto& row : m_data_list)
            s += row[i];
        sum[i] = s;
        const double m = s * inv;
        if (op == Combine::Assign)
            d[i] = m;
        else if (op == Combine::Max)
            d[i] = std::max(d[i], m);
        else if (op == Combine::Min)
            d[i] = std::min(d[i], m);
    }
}

void Trace::update_curve(const QVector<double>& freqs, const QVector<double>& powers) {
    if (m_blank)
        clear();
    if (m_store)
        return;
    m_freq_range = freqs;
    // The curve holds the data too; written while shared, they would be copied first.
    m_curve->release_values();
    const int n = powers.size();
    if (m_data.isEmpty() || m_data.size() != n)
        m_data = powers;

    const QString m = mode();
    const bool average_on = m_trace_options.value(-1).value(QStringLiteral("average_on")).toBool();
    // Holds take every capture; the other modes only while averaging over the traces is off.
    Combine op = Combine::None;
    if (m == MODE_MAX_HOLD)
        op = Combine::Max;
    else if (m == MODE_MIN_HOLD)
        op = Combine::Min;
    else if (!average_on)
        op = Combine::Assign;

    if (m == MODE_AVERAGE || vbw_ratio_filtered() > 1) {
        average_into(powers, op);
        if (op == Combine::Assign)
            m_log_averaged = averaged_count();
        else if (op != Combine::None)
            m_log_averaged = 1;
    } else if (op == Combine::Assign) {
        m_data = powers;
        m_log_averaged = 1;
    } else if (op != Combine::None) {
        const double* p = powers.constData();
        double* d = m_data.data();
        if (op == Combine::Max) {
            for (int i = 0; i < n; ++i)
                d[i] = d[i] < p[i] ? p[i] : d[i];
        } else {
            for (int i = 0; i < n; ++i)
                d[i] = p[i] < d[i] ? p[i] : d[i];
        }
        m_log_averaged = 1;
    }

    if (m_name == 0)
        compute_channel_power();
    draw();
}

void Trace::draw() {
    if (m_curve->pen().color() != m_color)
        m_curve->setPen(QPen(m_color, 1));
    m_curve->set_curve(m_freq_range, m_data);
}

void Trace::compute_channel_power() {
    if (!m_calc_channel_power || m_blank || m_data.isEmpty() || m_freq_range.isEmpty())
        return;
    const double low = std::min(m_channel_power_range.first, m_channel_power_range.second);
    const double high = std::max(m_channel_power_range.first, m_channel_power_range.second);
    const auto [fmin, fmax] = std::minmax_element(m_freq_range.cbegin(), m_freq_range.cend());
    const int n = m_freq_range.size();
    const double spacing =
        n > 1 ? (m_freq_range.constLast() - m_freq_range.constFirst()) / (n - 1) : 0.0;
    // A retune sets the band to the whole view, whose edges lie within half a point of the
    // trace's first and last points: such a band is measured over the points. A band that
    // reaches further holds power the trace has not seen; the read-out then has no figure,
    // rather than one of another band or another tuning.
    const double reach = spacing / 2.0;
    if (!(low >= *fmin - reach && high <= *fmax + reach)) {
        if (std::isfinite(m_channel_power)) {
            m_channel_power = std::numeric_limits<double>::quiet_NaN();
            m_controller->apply_trace_options(m_name, {QStringLiteral("channel_power")},
                                              {QVariant()});
        }
        return;
    }
    const int min_bin = nearest_index(m_freq_range, std::max(low, *fmin));
    const int max_bin =
        std::min(nearest_index(m_freq_range, std::min(high, *fmax)), int(m_data.size()));
    // A band narrower than one bin holds no power to sum: the read-out keeps its last value.
    if (max_bin <= min_bin)
        return;
    const QVector<double> slice = m_data.mid(min_bin, max_bin - min_bin);
    // Each point reads the power within the resolution filter's noise bandwidth; the points'
    // spacing says how much of the band each one stands for.
    const double rbw = m_state ? m_state->rbw() : 0.0;
    m_channel_power =
        rbw > 0.0 && spacing > 0.0
            ? calculate_channel_power(slice, spacing, resolution::noise_bandwidth(rbw))
            : calculate_channel_power(slice);
    m_controller->apply_trace_options(m_name, {QStringLiteral("channel_power")},
                                      {QVariant::fromValue<double>(m_channel_power)});
}

void Trace::trace_changed(int trace, const IndexedOptions& state, const QStringList& changed) {
    // Kept before acting: clearing reports the hold count, whose nested broadcast must not be
    // overwritten by this older copy afterwards.
    m_trace_options = state;
    if (trace == m_name) {
        const OptionMap mine = state.value(m_name);
        for (const QString& key : changed) {
            if (key == QLatin1String("color")) {
                m_color = values::to_color(mine.value(key));
            } else if (key == QLatin1String("clear")) {
                clear_data();
            } else if (key == QLatin1String("pause")) {
                m_store = mine.value(key).toBool();
            } else if (key == QLatin1String("mode")) {
                const QString m = mine.value(key).toString();
                if (m == MODE_OFF) {
                    m_blank = true;
                    clear_data();
                    clear();
                } else {
                    m_curve->setVisible(true);
                    m_blank = false;
                    if (m == MODE_AVERAGE) {
                        clear_data();
                        forget_history();
                        set_average_factor(m);
                    } else if (m_have_plot_options) {
                        set_average_factor(m);
                    }
                }
            }
        }
    }
    if (changed.contains(QStringLiteral("average")) && mode() == MODE_AVERAGE)
        set_average_factor(MODE_AVERAGE);
}

void Trace::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_state = state;
}

void Trace::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_options = state;
    m_have_plot_options = true;
    if (changed.contains(QStringLiteral("vbw_ratio_filtered"))) {
        clear_data();
        forget_history();
        set_average_factor(mode());
    }
}

void Trace::app_changed(const OptionMap& state, const QStringList& changed) {
    m_app_options = state;
    if (changed.contains(ANTIALIASED_CURVES))
        m_curve->setAntialiased(state.value(ANTIALIASED_CURVES).toBool());
}

#include "trace.h"

#include "core/controller.h"
#include "device/dsp.h"
#include "displays/plot_tools.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

const QString MODE_OFF = QStringLiteral("Off");
const QString MODE_AVERAGE = QStringLiteral("Average");
const QString MODE_MAX_HOLD = QStringLiteral("Max Hold");
const QString MODE_MIN_HOLD = QStringLiteral("Min Hold");

// Copies src into dst, reusing dst's storage when it is ours alone and of the right size.
void assign_into(QVector<double>& dst, const QVector<double>& src) {
    if (dst.size() == src.size() && dst.isDetached() && !dst.isSharedWith(src))
        std::copy(src.cbegin(), src.cend(), dst.begin());
    else
        dst = src;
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
      m_blank(blank), m_curve(plot->addGraph()) {
    m_curve->setAdaptiveSampling(true);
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
    forget_history();
    m_controller->apply_trace_options(m_name, {QStringLiteral("hold")},
                                      {QVariant::fromValue<qlonglong>(0)});
}

void Trace::average_into(const QVector<double>& powers, QVector<double>& out) {
    const int n = powers.size();
    while (!m_data_list.empty() &&
           static_cast<double>(m_data_list.size()) >= m_average_factor + 1) {
        const QVector<double> oldest = std::move(m_data_list.front());
        m_data_list.pop_front();
        for (int i = 0; i < m_sum.size(); ++i) {
            if (std::isfinite(oldest[i]) && std::isfinite(m_sum[i])) {
                m_sum[i] -= oldest[i];
            } else {
                // Infinities do not subtract back out; sum that bin again.
                double s = 0.0;
                for (const auto& row : m_data_list)
                    s += row[i];
                m_sum[i] = s;
            }
        }
    }
    if (!m_data_list.empty() && m_data_list.front().size() != n)
        forget_history();
    if (m_data_list.empty())
        m_sum.fill(0.0, n);
    m_data_list.push_back(powers);
    for (int i = 0; i < n; ++i)
        m_sum[i] += powers[i];
    if (out.size() != n || !out.isDetached())
        out = QVector<double>(n);
    const double count = static_cast<double>(m_data_list.size());
    for (int i = 0; i < n; ++i)
        out[i] = m_sum[i] / count;
}

void Trace::update_curve(const QVector<double>& freqs, const QVector<double>& powers) {
    if (m_blank)
        clear();
    if (m_store)
        return;
    m_freq_range = freqs;
    if (m_data.isEmpty() || m_data.size() != powers.size())
        m_data = powers;

    const QString m = mode();
    const QVector<double>* processed = &powers;
    if (m == MODE_AVERAGE || vbw_ratio_filtered() > 1) {
        average_into(powers, m_mean);
        processed = &m_mean;
    }

    const bool average_on = m_trace_options.value(-1).value(QStringLiteral("average_on")).toBool();
    if (m == MODE_MAX_HOLD || m == MODE_MIN_HOLD || !average_on) {
        if (m == MODE_MAX_HOLD || m == MODE_MIN_HOLD) {
            const bool max = m == MODE_MAX_HOLD;
            const QVector<double>& p = *processed;
            double* d = m_data.data();
            for (int i = 0; i < m_data.size(); ++i)
                d[i] = max ? std::max(d[i], p[i]) : std::min(d[i], p[i]);
        } else if (processed == &powers) {
            m_data = powers;
        } else {
            assign_into(m_data, *processed);
        }
    }

    if (m_name == 0)
        compute_channel_power();
    draw();
}

void Trace::draw() {
    if (m_curve->pen().color() != m_color)
        m_curve->setPen(QPen(m_color, 1));
    write_curve(m_curve, m_freq_range, m_data);
}

void Trace::compute_channel_power() {
    if (!m_calc_channel_power || m_blank || m_data.isEmpty() || m_freq_range.isEmpty())
        return;
    const double low = std::min(m_channel_power_range.first, m_channel_power_range.second);
    const double high = std::max(m_channel_power_range.first, m_channel_power_range.second);
    const auto [fmin, fmax] = std::minmax_element(m_freq_range.cbegin(), m_freq_range.cend());
    if (!(low > *fmin && high < *fmax))
        return;
    const int min_bin = nearest_index(m_freq_range, low);
    const int max_bin = std::min(nearest_index(m_freq_range, high), int(m_data.size()));
    const QVector<double> slice =
        max_bin > min_bin ? m_data.mid(min_bin, max_bin - min_bin) : QVector<double>();
    m_channel_power = calculate_channel_power(slice);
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
    Q_UNUSED(changed)
    m_app_options = state;
}

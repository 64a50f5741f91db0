#pragma once
// Trace: one of the six curves of the spectrum plot. Each capture's power spectrum (dBm over Hz)
// passes through it and becomes what the trace shows by its mode (latest, running maximum,
// running minimum, running mean), with extra averaging for video-bandwidth filtering; it can be
// frozen or blanked, and computes the channel power (dBm) inside the channel-power band.
// GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QColor>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVector>

#include <deque>

class QCustomPlot;
class EnvelopeGraph;
class SpecAController;

class Trace : public QObject {
    Q_OBJECT
public:
    // Creates the curve on `plot` and follows the controller's trace, state, plot and app
    // broadcasts (connected in that order).
    Trace(QCustomPlot* plot, SpecAController* controller, int name, const QColor& color, bool blank,
          QObject* parent);

    int name() const { return m_name; }
    QColor color() const { return m_color; }
    bool blank() const { return m_blank; }
    void set_blank(bool blank) { m_blank = blank; }
    // Frozen: captures leave data and curve unchanged.
    bool store() const { return m_store; }
    // What the curve shows (dBm); empty while the trace has no data.
    const QVector<double>& data() const { return m_data; }
    bool has_data() const { return !m_data.isEmpty(); }
    // Frequencies (Hz) of the last capture the trace took.
    const QVector<double>& freq_range() const { return m_freq_range; }
    // Captures the running mean covers at most (the factor plus the newest one).
    double average_factor() const { return m_average_factor; }
    int averaged_count() const { return static_cast<int>(m_data_list.size()); }
    // Captures whose levels in dB each point of data() is the mean of: the running mean's
    // captures while the curve shows that mean (Average mode, or the video filter in
    // Clear/Write), 1 while it shows one capture or a hold (a running maximum or minimum is not
    // a mean).
    int log_averaged_count() const { return m_log_averaged; }
    // The curve on the plot; it shows data() over freq_range().
    EnvelopeGraph* curve() const { return m_curve; }

    bool calc_channel_power() const { return m_calc_channel_power; }
    void set_calc_channel_power(bool on) { m_calc_channel_power = on; }
    QPair<double, double> channel_power_range() const { return m_channel_power_range; }
    void set_channel_power_range(double low, double high) { m_channel_power_range = {low, high}; }
    // dBm in the band; NaN while the band reaches past the trace's points.
    double channel_power() const { return m_channel_power; }

    // One capture: frequencies in Hz, powers in dBm, equal length.
    void update_curve(const QVector<double>& freqs, const QVector<double>& powers);
    // Takes the curve off the plot.
    void clear();
    // Forgets data and averaging history and resets the hold count through the controller.
    void clear_data();
    void compute_channel_power();
    // Whether the curve is drawn.
    bool on_plot() const;

public slots:
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    QString mode() const;
    double vbw_ratio_filtered() const;
    void set_average_factor(const QString& mode);
    void forget_history();
    enum class Combine { None, Assign, Max, Min };
    // Adds a capture to the running mean and combines the new mean into the data by `op`, in one
    // pass.
    void average_into(const QVector<double>& powers, Combine op);
    void drop_from_sum(const QVector<double>& row);
    void draw();

    QCustomPlot* m_plot;
    SpecAController* m_controller;
    int m_name;
    QColor m_color;
    bool m_blank;
    bool m_store = false;
    QVector<double> m_data;
    QVector<double> m_freq_range{0.0, 0.0};
    // Most recent captures, oldest first, with their bin-by-bin sum kept alongside so a mean over
    // hundreds of captures costs one pass per capture.
    std::deque<QVector<double>> m_data_list;
    QVector<double> m_sum;
    double m_average_factor = 100.0;
    int m_log_averaged = 1;
    bool m_calc_channel_power = false;
    QPair<double, double> m_channel_power_range{0.0, 0.0};
    double m_channel_power = 0.0;
    EnvelopeGraph* m_curve;

    IndexedOptions m_trace_options;
    OptionMap m_plot_options;
    bool m_have_plot_options = false;
    SpecAStatePtr m_state;
    OptionMap m_app_options;
};

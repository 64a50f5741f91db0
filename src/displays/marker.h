#pragma once
// Marker: one of the twelve markers of the spectrum plot. It sits on one trace, reads that
// trace's power (dBm) at its frequency (Hz) on every capture, draws its symbol and number label,
// lets the operator drag it and runs the searches the marker panel and the arrow keys request.
// It never changes its own options: every frequency or power it finds goes to the controller
// through apply_marker_options, and it redraws from the marker_change broadcast that follows.
// GUI thread only.

#include "core/recent_spectra.h"
#include "core/state.h"
#include "core/types/ordered_map.h"
#include "displays/marker_search.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <optional>
#include <utility>
#include <vector>

class QCustomPlot;
class QCPItemText;
class InfiniteLine;
class SpecAController;
class SymbolItem;
class Trace;

class Marker : public QObject {
    Q_OBJECT
public:
    // Symbol size in pixels; the delta symbol is SYMBOL_SIZE / 1.5.
    static constexpr double SYMBOL_SIZE = 25;
    // Width of the invisible grab line around the marker, pixels.
    static constexpr int GRAB_WIDTH = 40;

    Marker(QCustomPlot* plot_widget, int name, const QColor& color, SpecAController* controller,
           QObject* parent = nullptr);

    int name() const { return m_name; }
    bool enabled() const { return m_enabled; }
    int trace_index() const { return m_trace_index; }
    std::optional<double> freq_pos() const { return m_freq_pos; }
    // The reading, dBm; nothing while the marker has none (0 dBm is a reading like any other).
    std::optional<double> ypos() const { return m_ypos; }
    QColor draw_color() const { return m_draw_color; }
    const std::vector<int>& visited_peaks() const { return m_visited; }

    // The trace the marker reads from now on (its arrays are read in place, never copied).
    void update_data(const Trace* trace);
    // Arrays of the marker's own (tests and benchmarks): kept until the next update_data.
    void update_data(const QVector<double>& freqs, const QVector<double>& powers);
    // Re-place on the kept arrays: one capture.
    void update_pos();

    void enable();
    void disable();
    void add_marker();
    void remove_marker();
    bool on_plot() const;

    void find_peak();
    void find_next_peak();
    void find_left_peak();
    void find_right_peak();
    void left_point();
    void right_point();

    // The drawn items, for the plot's stacking and for tests.
    SymbolItem* symbol() const { return m_symbol; }
    SymbolItem* delta_symbol() const { return m_delta_symbol; }
    InfiniteLine* grab_line() const { return m_grab_line; }
    QCPItemText* label() const { return m_label; }

public slots:
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);

private:
    marker_search::Spectrum spectrum() const;
    marker_search::Settings settings() const;
    const OptionMap& own_options() const { return m_own_options; }
    QString type() const;
    bool is_fixed() const;
    bool is_selected() const;
    int dc_bins() const;
    // Bins of the peaks that stand out in the visible range, in frequency order.
    std::vector<int> peaks_in_view() const;
    const QVector<double>& freq_axis() const;
    void update_plot();
    void set_color_by_selection();
    // Moves to bin and reports frequency and power.
    void move_to_bin(int bin);
    void report_power();
    // The figure of the marker's function where it stands (nothing when the function is off).
    std::optional<double> function_value() const;
    // Whether the reading or the function's figure differs from what the store holds.
    bool reading_is_news() const;
    // Reports the reading once the broadcast being handled is over.
    void report_power_later();
    void dragged(double position);
    void drag_finished();

    QCustomPlot* m_plot;
    SpecAController* m_controller;
    int m_name;
    QColor m_color;
    QColor m_draw_color;
    bool m_enabled = false;
    std::optional<double> m_freq_pos;
    std::optional<double> m_ypos;
    int m_trace_index = 0;

    QPointer<const Trace> m_trace;
    QVector<double> m_own_freqs;
    QVector<double> m_own_powers;
    std::vector<int> m_visited;
    RecentSpectra m_recent;
    std::vector<double> m_scratch;
    // First and last frequency of the last capture placed on, Hz: a change is a retune.
    std::optional<std::pair<double, double>> m_last_range;
    // Set while a capture places the marker, which reports the reading itself afterwards.
    bool m_placing = false;
    bool m_power_report_pending = false;
    struct PlacingGuard {
        explicit PlacingGuard(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
        ~PlacingGuard() { m_flag = m_was; }
        PlacingGuard(const PlacingGuard&) = delete;
        PlacingGuard& operator=(const PlacingGuard&) = delete;
        bool& m_flag;
        bool m_was;
    };

    // This marker's options and the shared ones (-1), as last broadcast for each.
    OptionMap m_own_options;
    OptionMap m_shared_options;
    IndexedOptions m_trace_options;
    OptionMap m_plot_options;
    SpecAStatePtr m_state;

    SymbolItem* m_symbol;
    SymbolItem* m_delta_symbol;
    InfiniteLine* m_grab_line;
    QCPItemText* m_label;
};

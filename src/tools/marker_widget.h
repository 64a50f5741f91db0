#pragma once
// MarkerWidget: the page of one marker in the marker panel (marker number `name`, 0..11): its
// mode, trace, frequency (MHz; a delta marker's distance to its reference), fixed power (dBm),
// the peak-search buttons, continuous peak, the shared peak threshold and excursion, and the
// marker functions. Every edit becomes one controller call; the page redraws only from the
// broadcasts. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class NRX;
class QCheckBoxWidget;
class QComboBoxPlayback;
class QDoubleSpinBoxPlayback;
class QPushButton;
class MarkerFunctionWidget;
class SpecAController;

class MarkerWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int COMBO_WIDTH = 100; // px
    static constexpr int DB_DECIMALS = 2;
    static constexpr double M = 1000000.0; // Hz per MHz

    MarkerWidget(SpecAController* controller, int name, QWidget* parent = nullptr);

    int name() const { return m_name; }
    // The mode entries for marker `name` in a marker store: "Off", "Normal", "Fixed", then
    // "Delta n" for every other enabled normal or fixed marker.
    static QStringList mode_entries(const IndexedOptions& store, int name);
    // Lays out and shows every group again (the panel selector showed the marker tab).
    void show_groups();

public slots:
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void tab_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    void build();
    OptionMap own() const;
    QString type() const;
    bool is_delta() const;
    // The reference marker of a delta page (internal number), if any.
    std::optional<int> reference() const;
    std::optional<double> reference_freq() const;
    // Frequency range of a non-delta marker, Hz.
    std::pair<double, double> window() const;
    void update_frequency_range();
    void update_frequency_value();
    void update_enabling();
    void refill_traces();

    void mode_chosen();
    void trace_chosen();
    void frequency_entered();
    void send(const QString& key, const QVariant& value);

    SpecAController* m_controller;
    int m_name;
    IndexedOptions m_marker_options;
    IndexedOptions m_trace_options;
    OptionMap m_tab_options;
    OptionMap m_app_options;
    SpecAStatePtr m_state;
    // Traces listed in the trace combo, by position.
    QList<int> m_listed_traces;
    std::optional<double> m_shown_frequency;

    QWidget* m_mode_group = nullptr;
    QWidget* m_trace_group = nullptr;
    QWidget* m_freq_group = nullptr;
    QWidget* m_power_group = nullptr;
    QWidget* m_search_group = nullptr;
    QComboBoxPlayback* m_mode = nullptr;
    QComboBoxPlayback* m_trace = nullptr;
    QDoubleSpinBoxPlayback* m_freq = nullptr;
    QDoubleSpinBoxPlayback* m_power = nullptr;
    QPushButton* m_peak = nullptr;
    QPushButton* m_next_peak = nullptr;
    QPushButton* m_peak_left = nullptr;
    QPushButton* m_peak_right = nullptr;
    QPushButton* m_to_center = nullptr;
    QCheckBoxWidget* m_cont_peak = nullptr;
    QCheckBoxWidget* m_threshold_on = nullptr;
    QDoubleSpinBoxPlayback* m_threshold = nullptr;
    QDoubleSpinBoxPlayback* m_excursion = nullptr;
    MarkerFunctionWidget* m_function_group = nullptr;
};

#pragma once
// StatusBar: the black read-out strip between the cursor panel and the plots. It shows the scale,
// reference level and attenuation, the state of the six traces, the four cursors (typed values
// go back to the controller as plot options) with their differences, the crosshair position and
// the selected marker's reading. Frequencies are shown in MHz and held in Hz; powers in dBm.
// It owns no data and redraws from the controller's broadcasts. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class MarkerLabel;
class NRX;
class QClickLabel;
class QDoubleSpinBoxPlayback;
class QLabel;
class SpecAController;

class StatusBar : public QWidget {
    Q_OBJECT
public:
    // Range and decimals of the V1/V2 boxes, MHz.
    static constexpr double PLOT_XMIN = 0;
    static constexpr double PLOT_XMAX = 27000;
    static constexpr int FREQ_DECIMALS = 6;
    // Range and decimals of the H1/H2 boxes, dBm.
    static constexpr double PLOT_YMIN = -200;
    static constexpr double PLOT_YMAX = 10;
    static constexpr int DBM_DECIMALS = 2;
    static constexpr int MINIMUM_HEIGHT = 165;

    explicit StatusBar(SpecAController* controller, QWidget* parent = nullptr);

    // "T%d:" followed by the trace's mode and whether it is frozen ("T1:Write/Active").
    static QString trace_text(int trace, const QString& mode, bool paused);

public slots:
    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);

private:
    void show_attenuation();
    struct CursorRow {
        const char* shown_key; // plot option switching the cursor
        const char* value_key; // plot option holding its position (Hz or dBm)
        double scale;          // option value per box unit
        QWidget* row = nullptr;
        QDoubleSpinBoxPlayback* box = nullptr;
    };
    void build();
    void cursor_edited(const CursorRow& cursor);
    void update_differences();

    SpecAController* m_controller;
    QClickLabel* m_scale_label = nullptr;
    QClickLabel* m_ref_level_label = nullptr;
    QClickLabel* m_attenuation_label = nullptr;
    std::array<QClickLabel*, 6> m_trace_labels{};
    QClickLabel* m_crosshair_label = nullptr;
    MarkerLabel* m_marker_label = nullptr;
    QLabel* m_delta_h_label = nullptr;
    QLabel* m_delta_v_label = nullptr;
    // H1, H2, V1, V2.
    std::array<CursorRow, 4> m_cursors;

    OptionMap m_plot_options;
    SpecAStatePtr m_state;
    OptionMap m_app_options;
    IndexedOptions m_trace_options;
    DevicePropertiesPtr m_properties;
    int m_active_trace = 0;
};

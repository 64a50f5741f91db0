#pragma once
// The marker table under the spectrum plot: every enabled marker's number, type, trace,
// frequency (six decimals in the marker's unit; a delta marker's distance to its reference) and
// power (dBm; a delta marker's difference in dB), in its trace's colour. A click on a row selects
// that marker. DisplayTable is the outer widget that shows or hides itself with the marker option
// show_table; MarkerTable is the table proper. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QStringList>
#include <QTableWidget>
#include <QWidget>

class SpecAController;

class MarkerTable : public QTableWidget {
    Q_OBJECT
public:
    // Marker rows that stay in view below the header however short the screen.
    static constexpr int SHORT_SCREEN_ROWS = 2;
    static const QStringList& TABLE_HEADERS();
    // Text colour of the header row.
    static constexpr QColor HEADER_TEXT{215, 225, 215};

    explicit MarkerTable(SpecAController* controller, QWidget* parent = nullptr);

    // The frequency and power texts of marker m's row for a marker store ("---" for no value);
    // on the zero-span time axis (`time_axis`) the place reads in seconds.
    static QString frequency_text(const IndexedOptions& store, int m, bool time_axis = false);
    static QString power_text(const IndexedOptions& store, int m);

public slots:
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);

private:
    void fill_row(int m);
    void empty_row(int m);
    void cell_clicked(int row);
    bool analyzer_mode() const;

    SpecAController* m_controller;
    IndexedOptions m_marker_options;
    IndexedOptions m_trace_options;
    OptionMap m_app_options;
    bool m_time_axis = false;
};

class PeakTable;
class QPushButton;

// Beside the marker table: the peak table and its CSV button, shown with peak_table.
class DisplayTable : public QWidget {
    Q_OBJECT
public:
    explicit DisplayTable(SpecAController* controller, QWidget* parent = nullptr);

    MarkerTable* table() const { return m_table; }
    PeakTable* peak_table() const { return m_peaks; }

public slots:
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    MarkerTable* m_table;
    PeakTable* m_peaks;
    QPushButton* m_save_peaks;
    OptionMap m_app_options;
};

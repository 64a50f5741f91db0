#pragma once
// PeakTable: the N strongest peaks of the live spectrum inside the plot's view (the peaks that
// stand out under the shared excursion and threshold): frequency (MHz), level (dBm) and the
// distance and level difference to the selected marker (MHz, dB). Sortable by any column,
// refreshed a few times a second while shown and the live trace is not paused, written to CSV
// on request; a double click sends the selected marker to a row. Shown with the shared marker
// option peak_table, N is peak_count. GUI thread only.

#include "core/recent_spectra.h"
#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/data_packet.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTableWidget>
#include <QVector>

#include <optional>

class SpecAController;

class PeakTable : public QTableWidget {
    Q_OBJECT
public:
    // Shortest time between two refreshes from live captures, ms.
    static constexpr int REFRESH_MS = 200;
    static const QStringList& HEADERS();

    struct Row {
        double freq = 0.0;                 // Hz
        double level = 0.0;                // dBm
        std::optional<double> delta_freq;  // Hz, to the selected marker
        std::optional<double> delta_level; // dB
    };

    explicit PeakTable(SpecAController* controller, QWidget* parent = nullptr);

    // The rows shown, strongest first (before any sorting by the operator).
    const QVector<Row>& rows() const { return m_rows; }
    // The rows as CSV text, one line per peak under a header line, in the order shown.
    QString csv() const;
    // Asks for a file and writes the CSV there, all or nothing; a failure is reported.
    void save_csv();
    // Takes one spectrum (Hz, dBm) at once, without the refresh limit.
    void take_spectrum(const QVector<double>& freq, const QVector<double>& power);

public slots:
    void capture_received(const SpecAStatePtr& state, const QVector<double>& freq,
                          const DataPacket* packet, const QVector<double>& power,
                          const UsableBins* usable, const QVariant& segments);
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);

private:
    void fill();
    void send_marker(int row);
    bool shown_option() const;

    SpecAController* m_controller;
    IndexedOptions m_marker_options;
    OptionMap m_plot_options;
    bool m_paused = false;
    QElapsedTimer m_since_refresh;
    QVector<double> m_freq;
    QVector<double> m_power;
    RecentSpectra m_recent;
    QVector<Row> m_rows;
};

#pragma once
// MarkerLabel: the one-line read-out of the selected marker under the plot ("Marker 1: 2450.000
// 000 00 MHz    -60.00 dBm"), in the colour of the marker's trace; a delta marker shows its
// distance and level difference to its reference. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QLabel>
#include <QStringList>

class SpecAController;

class MarkerLabel : public QLabel {
    Q_OBJECT
public:
    explicit MarkerLabel(SpecAController* controller, QWidget* parent = nullptr);

    // The read-out text of marker m in a marker store; on the zero-span time axis
    // (`time_axis`) the marker's place reads in seconds.
    static QString readout(const IndexedOptions& store, int m, bool time_axis = false);

public slots:
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);

private:
    void show_selected(const IndexedOptions& state);

    bool m_time_axis = false;
    IndexedOptions m_marker_options;
    IndexedOptions m_trace_options;
};

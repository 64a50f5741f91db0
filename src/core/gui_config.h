#pragma once
// Option stores with their factory defaults: general, plot, window, tab, marker, application,
// trace and warning options. Each construction yields a fresh, independent default map in
// `state`. Plain data, any thread.

#include "core/types/group.h"
#include "core/types/ordered_map.h"

#include <QList>
#include <QVariantList>

// Trace numbers 0..5 (shown as 1..6) and marker numbers 0..11 (shown as 1..12).
extern const QList<int> TRACES;
extern const QList<int> MARKERS;

// Colour gradients: lists of Group(position 0..1, Group(r, g, b, a)).
QVariantList PERSISTENCE_GRADIENT();
QVariantList WATERFALL_GRADIENT();
// Default colours of traces 0..5 as Group(r, g, b).
QList<Group> TRACE_COLORS_DEFAULT();

struct OptionState {
    OptionMap state;
    OptionState();
};

struct PlotState {
    OptionMap state;
    PlotState();
};

struct WindowOptions {
    OptionMap state;
    WindowOptions();
};

struct TabState {
    OptionMap state;
    TabState();
};

// Markers 0..11, then -1 for the options shared by all markers.
struct MarkerState {
    IndexedOptions state;
    MarkerState();
};

struct AppState {
    OptionMap state;
    AppState();
};

// -1 for the options shared by all traces, then traces 0..5.
struct TraceState {
    IndexedOptions state;
    TraceState();
};

struct warningState {
    OptionMap state;
    warningState();
};

#pragma once
// The trace panel ("TRACES") of the tool column: a row of six trace buttons and, per trace, a
// page to choose its type (clear/write, max hold, min hold, average), make it live, frozen or
// blank, change its colour, clear it or all traces, and set the averaging count all traces share.
// It owns no trace data: every action is one apply_trace_options call of the controller, and the
// pages redraw from the trace broadcasts, quietly. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QColor>
#include <QGroupBox>
#include <QList>
#include <QStringList>
#include <QWidget>

class QComboBoxPlayback;
class QLabel;
class QPushButton;
class QSpinBoxPlayback;
class SpecAController;
class TraceTab;

// Entries of the "Trace Type:" combo, in order; also the modes of a live trace.
extern const QStringList TRACE_TYPES;
// Entries of the "View / Blank:" combo, in order.
extern const QStringList TRACE_MODES;
inline constexpr int MAX_AVERAGE_FACTOR = 2000001;
inline constexpr int DEFAULT_AVERAGE_FACTOR = 100;

// One trace's page; name is the trace number 0 to 5 (shown as 1 to 6).
class TraceWidget : public QWidget {
    Q_OBJECT
public:
    TraceWidget(SpecAController* controller, int name, QWidget* parent = nullptr);

    int name() const { return m_name; }
    // The colour the swatch shows.
    QColor swatch_color() const { return m_color; }

    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void resize_widget();

private:
    void type_chosen();
    void view_chosen();
    void color_clicked();
    void average_finished();
    void clear_single();
    void clear_all();
    void paint_swatch(const QColor& color);
    void apply_enabling();

    SpecAController* m_controller;
    int m_name;
    IndexedOptions m_trace_options;
    QColor m_color;

    QWidget* m_type_group = nullptr;
    QWidget* m_color_group = nullptr;
    QComboBoxPlayback* m_type = nullptr;
    QPushButton* m_color_button = nullptr;
    QComboBoxPlayback* m_view = nullptr;
    QSpinBoxPlayback* m_average = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_clear_all = nullptr;
};

class TraceControls : public QGroupBox {
    Q_OBJECT
public:
    explicit TraceControls(SpecAController* controller, QWidget* parent = nullptr);

    TraceTab* selector() const { return m_selector; }
    const QList<TraceWidget*>& pages() const { return m_pages; }

    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void resize_widget();

private:
    SpecAController* m_controller;
    IndexedOptions m_trace_options;
    OptionMap m_app_options;
    OptionMap m_plot_options;
    TraceTab* m_selector = nullptr;
    QList<TraceWidget*> m_pages;
};

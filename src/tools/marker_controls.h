#pragma once
// MarkerControls: the "MARKERS / PEAKS" tool panel. Picks one of the twelve markers (one
// MarkerWidget page each, only the selected one shown), switches the marker table on, turns all
// markers off and saves the marker table as a comma-separated file. It owns no marker data:
// every action is an apply_marker_options call of the controller. GUI thread only.

#include "core/types/ordered_map.h"

#include <QGroupBox>
#include <QList>
#include <QStringList>

class MarkerWidget;
class QButtonTabs;
class QCheckBoxWidget;
class QSpinBox;
class QPushButton;
class SpecAController;

class MarkerControls : public QGroupBox {
    Q_OBJECT
public:
    explicit MarkerControls(SpecAController* controller, QWidget* parent = nullptr);

    const QList<MarkerWidget*>& pages() const { return m_pages; }
    void resize_widget();

    // The saved table for a marker store: the header line, then one line per enabled marker.
    static QString table_csv(const IndexedOptions& store);
    // A number in its shortest exact decimal form, whole values with ".0" (2450 -> "2450.0").
    static QString csv_number(double x);
    // The proposed file name in `folder` for the local time `now`, with "(n)" before ".csv" when
    // the name is taken.
    static QString proposed_file_name(const QString& folder, const QDateTime& now);
    // Asks for a file and writes the table; a failure is reported through the core's dialogs.
    void save_marker_table();

public slots:
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void trace_changed(int trace, const IndexedOptions& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void tab_changed(const OptionMap& state, const QStringList& changed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    SpecAController* m_controller;
    IndexedOptions m_marker_options;
    IndexedOptions m_trace_options;
    OptionMap m_plot_options;
    OptionMap m_tab_options;

    QButtonTabs* m_selector = nullptr;
    QList<MarkerWidget*> m_pages;
    QCheckBoxWidget* m_table_on = nullptr;
    QCheckBoxWidget* m_peaks_on = nullptr;
    QSpinBox* m_peak_count = nullptr;
    QPushButton* m_all_off = nullptr;
    QPushButton* m_save = nullptr;
    QWidget* m_table_group = nullptr;
    QWidget* m_all_off_group = nullptr;
};

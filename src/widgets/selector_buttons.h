#pragma once
// The two selector rows: QButtonTabs picks the selected marker (buttons "1" to "12") and TraceTab
// the selected trace tab (buttons "1" to "6"). A click asks the controller; the highlighted button
// follows the controller's broadcast only. GUI thread only.

#include "core/types/ordered_map.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QPushButton;
class SpecAController;

// Marker selector: rows x columns buttons in a grid from column 1, no spacing or margins.
class QButtonTabs : public QWidget {
    Q_OBJECT
public:
    QButtonTabs(SpecAController* controller, int rows, int columns, QWidget* parent = nullptr);

    const QList<QPushButton*>& buttons() const { return m_buttons; }

private:
    void button_clicked(int index);
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);

    SpecAController* m_controller;
    int m_rows;
    int m_columns;
    QList<QPushButton*> m_buttons;
    IndexedOptions m_marker_options;
};

// Trace selector: rows x columns buttons in a grid from column 0, no spacing. Selects trace tab 0
// as soon as it is built.
class TraceTab : public QWidget {
    Q_OBJECT
public:
    TraceTab(SpecAController* controller, int rows, int columns, QWidget* parent = nullptr);

    const QList<QPushButton*>& buttons() const { return m_buttons; }

private:
    void button_clicked(int index);
    void app_changed(const OptionMap& state, const QStringList& changed);

    SpecAController* m_controller;
    int m_rows;
    int m_columns;
    QList<QPushButton*> m_buttons;
    OptionMap m_app_options;
};

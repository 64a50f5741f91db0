#pragma once
// The registration point of the tool column's panels. Each panel of the column is one entry of
// the table in tool_panels.cpp: its window-option key (which the selector buttons and settings
// files switch), a title, and the function that builds it. A panel class joins the column by
// putting `make_panel<ItsClass>` into its entry (and including its header there); nothing else in
// the column changes. An entry without a builder gets an empty "not available yet" panel, so its
// selector button always has something to show. GUI thread only.

#include <QGroupBox>
#include <QString>

#include <type_traits>
#include <vector>

class SpecAController;
class QWidget;

// Builds a panel as a child of parent. The panel starts hidden; the column shows it when its
// window option is true.
using ToolPanelFactory = QWidget* (*)(SpecAController* controller, QWidget* parent);

struct ToolPanel {
    QString key;   // window option, e.g. "marker_control"
    QString title; // shown by the stand-in while the panel does not exist yet
    ToolPanelFactory make = nullptr;
};

// A factory for any panel class constructed as Panel(controller, parent) or Panel(controller).
template <class Panel> QWidget* make_panel(SpecAController* controller, QWidget* parent) {
    if constexpr (std::is_constructible_v<Panel, SpecAController*, QWidget*>) {
        return new Panel(controller, parent);
    } else {
        auto* panel = new Panel(controller);
        panel->setParent(parent);
        return panel;
    }
}

// The column's panels in creation order, which is also the order in which they hear every
// broadcast.
const std::vector<ToolPanel>& tool_panels();

// The stand-in for a panel that is not built yet: its title and "not available yet".
class UnavailablePanel : public QGroupBox {
    Q_OBJECT
public:
    static const QString TEXT; // "not available yet"

    UnavailablePanel(SpecAController* controller, const ToolPanel& entry,
                     QWidget* parent = nullptr);
};

#include "tools/tool_panels.h"

#include "core/controller.h"
#include "tools/correction_controls.h"
#include "tools/device_controls.h"
#include "tools/marker_controls.h"
#include "tools/measurement_controls.h"
#include "tools/monitor_controls.h"
#include "tools/save_controls.h"
#include "tools/trace_controls.h"
#include "tools/trigger_controls.h"
#include "widgets/gui_style.h"

#include <QLabel>
#include <QVBoxLayout>

const std::vector<ToolPanel>& tool_panels() {
    // One entry per panel, in creation order. To add a panel, replace its nullptr with
    // make_panel<ItsClass> and include its header above.
    static const std::vector<ToolPanel> panels{
        // MeasurementControls
        {QStringLiteral("measurement_control"), QStringLiteral("MEASUREMENTS"),
         make_panel<MeasurementControls>},
        // CorrectionControls (spur mitigation)
        {QStringLiteral("correction_control"), QStringLiteral("SPUR MITIGATION"),
         make_panel<CorrectionControls>},
        // MarkerControls
        {QStringLiteral("marker_control"), QStringLiteral("MARKERS"), make_panel<MarkerControls>},
        // SaveControls
        {QStringLiteral("save_control"), QStringLiteral("SAVE DATA"), make_panel<SaveControls>},
        // TraceControls
        {QStringLiteral("trace_control"), QStringLiteral("TRACES"), make_panel<TraceControls>},
        // DeviceControls (no selector button; a settings file may show it)
        {QStringLiteral("device_control"), QStringLiteral("DEVICE SETTINGS"),
         make_panel<DeviceControls>},
        // TriggerControls
        {QStringLiteral("trigger_control"), QStringLiteral("TRIGGERS"),
         make_panel<TriggerControls>},
        // MonitorControls (limit masks, actions, event log and occupancy)
        {QStringLiteral("monitor_control"), QStringLiteral("MONITOR"), make_panel<MonitorControls>},
    };
    return panels;
}

const QString UnavailablePanel::TEXT = QStringLiteral("not available yet");

UnavailablePanel::UnavailablePanel(SpecAController* controller, const ToolPanel& entry,
                                   QWidget* parent)
    : QGroupBox(parent) {
    setObjectName(entry.key);
    initialize_groupbox_stylesheet(this, controller);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(create_title_label(entry.title, controller));
    QLabel* text = create_text_display_field(TEXT, controller);
    text->setObjectName("unavailable_text");
    layout->addWidget(text);
    // The Maximum policy makes the size hint the upper limit of the height, so spare room in a
    // layout does not stretch the box.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

#pragma once
// CursorWidget: the row of toggle buttons above the status bar. Each button flips one plot option
// through the controller: the two horizontal and two vertical cursors, the crosshair, panning and
// zooming the frequency axis with the mouse, and drawing annotations on the plot. A button is
// green while its option is on. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class NRX;
class QExpandingPush;
class SpecAController;

class CursorWidget : public QWidget {
    Q_OBJECT
public:
    // Most width of a cursor button on a screen up to 1920 pixels wide, and on a wider one.
    static constexpr int BUTTON_WIDTH = 30;
    static constexpr int WIDE_SCREEN_BUTTON_WIDTH = 60;
    static constexpr int WIDE_SCREEN = 1920;

    explicit CursorWidget(SpecAController* controller, QWidget* parent = nullptr);

    // The button that flips plot option `key` (nullptr for none).
    QExpandingPush* button(const QString& key) const;

public slots:
    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);

private:
    struct Toggle {
        QString key;
        QExpandingPush* button;
    };
    void flip(const QString& key);

    SpecAController* m_controller;
    std::vector<Toggle> m_toggles;
    std::optional<OptionMap> m_plot_options;
    SpecAStatePtr m_state;
    IndexedOptions m_marker_options;
    DevicePropertiesPtr m_properties;
};

#pragma once
// LogoWidget: the maker's logo at the top of the tool column, with a 40-pixel blank to its left
// on screens wider than 1920 pixels. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QStringList>
#include <QWidget>

class NRX;
class QLabel;
class SpecAController;

class LogoWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDE_SCREEN = 1920; // pixels
    static constexpr int BLANK_WIDTH = 40;   // pixels

    explicit LogoWidget(SpecAController* controller, QWidget* parent = nullptr);

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    DevicePropertiesPtr m_properties;
    SpecAStatePtr m_state;
    OptionMap m_plot_options;
    OptionMap m_app_options;
};

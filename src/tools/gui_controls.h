#pragma once
// GUIControls: the tool column at the right edge of the main panel. Its left column stacks the
// tool panels (only those whose window option is true are visible) above the GPS read-out; its
// right column holds the logo, the capture buttons ("Continuous Capture", "Pause Capture",
// "Single Capture"), the nine panel-selector buttons and the three display toggles. Every button
// becomes a controller call; what is shown follows the controller's broadcasts. The panels
// themselves are listed in tool_panels.cpp. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class DemodHandover;
class GPSWidget;
class LogoWidget;
class NRX;
class QLabel;
class QPushButton;
class SpecAController;

// Texts of the selector buttons, top to bottom.
extern const QStringList CONTROL_BUTTONS;
// The window option of each selector button, in the same order.
extern const QStringList WIDGET_NAMES;
// Button text to window option and window option back to button text.
const QMap<QString, QString>& BUTTON_NAMES_TO_WIDGET();

class GUIControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int PANEL_COLUMN_WIDTH = 300; // pixels
    static constexpr int PANEL_MIN_WIDTH = 260;    // pixels
    static constexpr int CAPTURE_DELAY_MS = 100;

    explicit GUIControls(SpecAController* controller, QWidget* parent = nullptr);

    // The tool panel shown for a window option ("trace_control", ...), or null.
    QWidget* panel(const QString& key) const { return m_panels.value(key); }
    // The selector button with this text, or null.
    QPushButton* selector_button(const QString& text) const;
    QPushButton* continuous_button() const { return m_continuous; }
    QPushButton* pause_button() const { return m_pause; }
    QPushButton* single_button() const { return m_single; }
    // "waterfall_plot", "persistence_plot" or "iq_plots".
    QPushButton* display_button(const QString& option) const;
    GPSWidget* gps_widget() const { return m_gps; }
    // Present only with the capture-modes menu (-m).
    QLabel* mode_label() const { return m_mode_label; }
    // What the "Demodulate" button starts.
    DemodHandover* demod_handover() const { return m_demod; }
    // Text of the last selector button that showed a panel.
    QString last_button() const { return m_last_button; }

    void device_changed(NRX* dut);
    void options_changed(const OptionMap& options, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void window_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void preset_started();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // A disabled window (the demodulator has the analyzer, the external digitizer is in use)
    // shows no capture button as the one to press.
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QWidget* build_panel_column();
    QWidget* build_button_column();
    void selector_clicked(const QString& text);
    void show_panel(const QString& text);
    void single_capture();
    void continuous_capture();
    void pause_capture();
    void toggle_display(const QString& option);
    void style_capture_buttons();
    void style_display_button(const QString& option);
    void prepare_buttons();
    void update_mode_label();
    void report_position();

    SpecAController* m_controller;
    OptionMap m_window_options;
    OptionMap m_options;
    SpecAStatePtr m_state;
    QPointer<NRX> m_dut;
    QString m_last_button;
    DemodHandover* m_demod = nullptr;

    QMap<QString, QWidget*> m_panels;
    GPSWidget* m_gps = nullptr;
    LogoWidget* m_logo = nullptr;
    QPushButton* m_continuous = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_single = nullptr;
    QList<QPushButton*> m_selector;
    QMap<QString, QPushButton*> m_display;
    QLabel* m_mode_label = nullptr;
};

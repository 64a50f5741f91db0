#pragma once
// AutoMode: picks the capture mode, front-end mode and decimation from the frequency window
// (spans in Hz), and carries the two window operations of re-centring on a frequency and the
// fixed windows of the capture-modes menu. Created by the controller, whose signals it receives
// first. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class NRX;
class SpecAController;

class AutoMode : public QObject {
    Q_OBJECT
public:
    static constexpr double K = 1000.0;
    static constexpr double M = 1000000.0;
    static constexpr double SPANMIN = 50000.0;

    struct Modes {
        QString capturemode;
        QString rfemode;
        int decimation = 1;
        QString data_format;
    };
    struct Window {
        double center = 0.0;
        double span = 0.0;
        double start = 0.0;
        double stop = 0.0;
    };

    // Connects its handlers to the controller's signals at once, so it is their first receiver.
    explicit AutoMode(SpecAController* controller, bool enabled = false);

    void enable() { enabled = true; }
    void disable() { enabled = false; }
    bool is_enabled() const { return enabled; }

    // The decision for the latest state, or nothing when centre, span, start or stop is missing
    // or zero.
    std::optional<Modes> get_auto_modes() const;
    // Schedules the front-end mode change (45 ms) and the capture mode and decimation change
    // (50 ms) when a previously decided value differs from the new one.
    void switch_mode(NRX* device, const QVariant& old_capturemode, const QString& new_capturemode,
                     const QVariant& old_rfemode, const QString& new_rfemode,
                     const QVariant& old_decimation, int new_decimation, const QVariant& old_format,
                     const QString& new_format);
    // The capture-modes menu: "Sweep"/"SH", "Capture"/"SH" or "Capture"/"HDR".
    void force_mode(NRX* device, const QString& capturemode, const QString& rfemode);
    // The window after moving the centre, or nothing when the centre does not change.
    std::optional<Window> center_change(double new_center) const;
    // Re-centres on a frequency (NaN: ignored); warns when the range edge limits it.
    void shift_center_to(double new_center);

    // The last decision; empty / 0 while none has been made.
    QString auto_capture() const { return m_capturemode.toString(); }
    QString auto_rfemode() const { return m_rfemode.toString(); }
    int auto_decimation() const { return m_decimation.toInt(); }
    QString auto_expectedIQformat() const { return m_format.toString(); }
    bool is_sweeping() const;
    // A mode switch is scheduled and has not been applied yet.
    bool switching() const { return m_switches_pending > 0; }

    void device_changed(NRX* dut);
    void options_changed(const OptionMap& state, const QStringList& changed);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void plot_changed(const OptionMap& state, const QStringList& changed);
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void window_changed(const OptionMap& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);

    bool enabled = false;

private:
    SpecAController* m_controller;
    SpecAStatePtr m_state;
    OptionMap m_app_options;
    OptionMap m_window_options;
    OptionMap m_plot_options;
    QPointer<NRX> m_device; // null once a replaced device is destroyed
    // The last decision; absent until the first one.
    QVariant m_capturemode, m_rfemode, m_decimation, m_format;
    int m_switches_pending = 0;
};

/*
 * Decides from the frequency window which capture mode, front-end mode, decimation and data format
 * to use, and has the controller apply a decision that differs from the last. A state change that
 * touches the span or start runs through get_auto_modes, is compared with the remembered decision
 * and goes on to switch_mode, which posts the settings through two timers. Device and state arrive
 * by the controller's signals, so nothing is decided until device_changed has supplied a device.
 * force_mode and shift_center_to write a whole window to the controller and then tune the front
 * end to its centre.
 */
#include "core/auto_mode.h"

#include "core/controller.h"
#include "device/data_formats.h"
#include "device/nrx.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QString MARKER_EDGE_WARNING = QStringLiteral(
    "Marker cannot be centered as the desired frequency is too close to the edge of the device's "
    "range and the minimum span is 50kHz ...");

// One row of the decision table for block captures in front-end mode "SH": spans above `above`
// MHz (and up to the previous row) use this decimation.
struct Row {
    double above;
    int decimation;
};
// Rows must stay in descending order, because the first one the span exceeds wins: 10 MHz fails 25
// and 12.5, exceeds 6.25 and gets decimation 8.
const Row SH_ROWS[] = {{25.0, 1},     {12.5, 4},       {6.25, 8},        {3.125, 16}, {1.5625, 32},
                       {0.78125, 64}, {0.390625, 128}, {0.1953125, 256}, {0.1, 512}};

} // namespace

AutoMode::AutoMode(SpecAController* controller, bool enabled_)
    : QObject(controller), enabled(enabled_), m_controller(controller) {
    connect(controller, &SpecAController::device_change, this, &AutoMode::device_changed);
    connect(controller, &SpecAController::options_change, this, &AutoMode::options_changed);
    connect(controller, &SpecAController::state_change, this, &AutoMode::state_changed);
    connect(controller, &SpecAController::plot_change, this, &AutoMode::plot_changed);
    connect(controller, &SpecAController::marker_change, this, &AutoMode::marker_changed);
    connect(controller, &SpecAController::window_change, this, &AutoMode::window_changed);
    connect(controller, &SpecAController::app_change, this, &AutoMode::app_changed);
}

// False until the first decision, when the mode is still an empty string.
bool AutoMode::is_sweeping() const {
    return m_capturemode.toString().compare(QLatin1String("sweep"), Qt::CaseInsensitive) == 0;
}

std::optional<AutoMode::Modes> AutoMode::get_auto_modes() const {
    if (!m_state)
        return std::nullopt;
    for (const char* key : {"center", "span", "fstart", "fstop"}) {
        const QVariant v = m_state->get(QLatin1String(key));
        if (!v.isValid() || v.toDouble() == 0.0)
            return std::nullopt;
    }
    const double start = m_state->fstart() / M;
    const double span = m_state->span() / M;
    // Both limits are in MHz and come before the table: a 10 MHz span starting at 40 MHz sweeps,
    // while a span of exactly 40 MHz starting at 50 MHz or above is still captured as a block.
    if (start < 50.0 || span > 40.0)
        return Modes{"Sweep", "SH", 1, VRT_IFDATA_I14};
    for (const Row& row : SH_ROWS) {
        if (span > row.above)
            return Modes{"Capture", "SH", row.decimation,
                         row.decimation == 1 ? VRT_IFDATA_I14 : VRT_IFDATA_I14Q14};
    }
    // Spans of 0.1 MHz and less exceed no row and end here.
    return Modes{"Capture", "HDR", 1, VRT_IFDATA_I24};
}

void AutoMode::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    // Stored before the early returns, so that center_change works on the latest state even when
    // no mode decision follows.
    m_state = state;
    if (changed == QStringList{QStringLiteral("geolocation")} || !m_device || state->playback())
        return;
    if (!changed.contains(QStringLiteral("span")) && !changed.contains(QStringLiteral("fstart")))
        return;
    for (const char* key : {"fstart", "fstop"}) {
        const QVariant v = state->get(QLatin1String(key));
        // The state itself is rewritten with the number. Text that is not a number becomes 0, for
        // which get_auto_modes decides nothing.
        if (v.typeId() == QMetaType::QString)
            state->set(QLatin1String(key), v.toString().toDouble());
    }
    const std::optional<Modes> modes = get_auto_modes();
    if (!modes)
        return;
    // Most window moves end here: going from a 20 MHz to a 15 MHz span keeps decimation 4, so no
    // switch is scheduled.
    const bool same = m_capturemode == QVariant(modes->capturemode) &&
                      m_rfemode == QVariant(modes->rfemode) && m_decimation.isValid() &&
                      m_decimation.toInt() == modes->decimation &&
                      m_format == QVariant(modes->data_format);
    if (same)
        return;
    // Copied before the members are overwritten, since switch_mode needs both sides. The members
    // then hold the new decision at once, while the settings follow only when the timers fire.
    const QVariant old_capture = m_capturemode, old_rfe = m_rfemode, old_dec = m_decimation,
                   old_format = m_format;
    m_capturemode = modes->capturemode;
    m_rfemode = modes->rfemode;
    m_decimation = modes->decimation;
    m_format = modes->data_format;
    switch_mode(m_device, old_capture, modes->capturemode, old_rfe, modes->rfemode, old_dec,
                modes->decimation, old_format, modes->data_format);
}

void AutoMode::switch_mode(NRX* device, const QVariant& old_capturemode,
                           const QString& new_capturemode, const QVariant& old_rfemode,
                           const QString& new_rfemode, const QVariant& old_decimation,
                           int new_decimation, const QVariant& old_format,
                           const QString& new_format) {
    Q_UNUSED(device);
    // An absent old value is no difference: the first decision only records what it found.
    const bool differs =
        (old_capturemode.isValid() && old_capturemode.toString() != new_capturemode) ||
        (old_rfemode.isValid() && old_rfemode.toString() != new_rfemode) ||
        (old_decimation.isValid() && old_decimation.toInt() != new_decimation) ||
        (old_format.isValid() && old_format.toString() != new_format);
    if (!differs)
        return;
    // After the broadcast that caused the switch has reached every listener; the front end
    // first.
    SpecAController* controller = m_controller;
    // The timers belong to the controller and may outlive this object. The settings are then still
    // applied and only the count is skipped.
    QPointer<AutoMode> self(this);
    // One for each timer below. Overlapping switches add up, so switching() stays true until the
    // last of their timers has fired.
    m_switches_pending += 2;
    QTimer::singleShot(45, controller, [controller, self, new_rfemode] {
        if (self)
            --self->m_switches_pending;
        controller->apply_device_settings({{"rfe_mode", new_rfemode}});
    });
    QTimer::singleShot(50, controller, [controller, self, new_capturemode, new_decimation] {
        if (self)
            --self->m_switches_pending;
        controller->apply_settings(
            {{"capturemode", new_capturemode}, {"decimation", values::whole(new_decimation)}});
    });
}

// Does not set the mode itself but a window that leads get_auto_modes to it: 100 kHz is not above
// the table's last row and gives HDR, and 40 MHz is not above the sweep limit and gives an
// undecimated SH capture, provided the window starts at 50 MHz or higher.
void AutoMode::force_mode(NRX* device, const QString& capturemode, const QString& rfemode) {
    NRX* dev = device ? device : m_device.data();
    if (!dev || !dev->properties())
        return;
    const DeviceProperties& props = *dev->properties();
    const double fmin = props.MIN_FREQ;
    const double fmax = props.max_tunable("SH");
    const double center = fmin + (fmax - fmin) / 2.0;
    double span = fmax - fmin;
    double start = fmin;
    double stop = fmax;
    if (capturemode != QLatin1String("Sweep")) {
        span = rfemode == QLatin1String("HDR") ? 100000.0 : 40000000.0;
        start = center - span / 2.0;
        stop = center + span / 2.0;
    }
    m_controller->apply_settings(
        {{"center", center}, {"span", span}, {"fstart", start}, {"fstop", stop}});
    m_controller->apply_device_settings({{"freq", center}});
}

std::optional<AutoMode::Window> AutoMode::center_change(double new_center) const {
    if (!m_state || new_center == m_state->center())
        return std::nullopt;
    Window w;
    // The centre is limited first, and the edges are then worked out from the limited value.
    w.center = std::max(std::min(new_center, m_state->centermax()), m_state->centermin());
    const double delta = w.center - m_state->center();
    w.span = m_state->span();
    w.start = w.center - w.span / 2.0;
    w.stop = w.center + w.span / 2.0;
    // Only the edge in the direction of the move is checked. With a stop limit of 8000 MHz, centre
    // 7980 and span 100 put the stop at 8030; it is pinned to 8000, the span shrinks to 40 and the
    // start becomes 7960.
    if (delta > 0 && w.stop > m_state->fstopmax()) {
        w.stop = m_state->fstopmax();
        w.span = std::max(2.0 * (w.stop - w.center), m_state->spanmin());
        w.start = w.stop - w.span;
    } else if (delta < 0 && w.start < m_state->fstartmin()) {
        w.start = m_state->fstartmin();
        // The span is kept from falling below spanmin, and the stop is derived from the pinned
        // start, so a widened span cannot push the start below its limit.
        w.span = std::max(2.0 * (w.center - w.start), m_state->spanmin());
        w.stop = w.start + w.span;
    }
    return w;
}

void AutoMode::shift_center_to(double new_center) {
    // NaN needs its own test, because it compares unequal to every centre and would pass as a
    // change.
    if (std::isnan(new_center) || !m_state || new_center == m_state->center())
        return;
    const std::optional<Window> w = center_change(new_center);
    if (!w)
        return;
    // Only a limited centre brings the warning; a span narrowed at the edge does not. The delay
    // lets the new window be applied before the dialog opens.
    if (w->center != new_center) {
        SpecAController* controller = m_controller;
        QTimer::singleShot(100, controller, [controller] {
            controller->dialogs().warning(QStringLiteral("Information"), MARKER_EDGE_WARNING);
        });
    }
    m_controller->apply_settings(
        {{"center", w->center}, {"span", w->span}, {"fstart", w->start}, {"fstop", w->stop}});
    m_controller->apply_device_settings({{"freq", w->center}});
}

void AutoMode::device_changed(NRX* dut) {
    // A null device here, or the device's later destruction, stops state_changed from deciding and
    // makes force_mode depend on its own argument.
    m_device = dut;
}

void AutoMode::options_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(state);
    Q_UNUSED(changed);
}

void AutoMode::plot_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed);
    m_plot_options = state;
}

void AutoMode::marker_changed(int marker, const IndexedOptions& state, const QStringList& changed) {
    Q_UNUSED(marker);
    Q_UNUSED(state);
    Q_UNUSED(changed);
}

void AutoMode::window_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed);
    m_window_options = state;
}

void AutoMode::app_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed);
    m_app_options = state;
}

/*
 * Turns operator edits of frequency fields into controller settings and shows what the controller
 * reports back. An edit of the window waits in a timer, then its handler hands the field's value
 * and the last state to edit_rules, which may return a full window; that window is written quietly
 * into all four fields and applied. Changes arrive through the controller's signals, so the fields
 * follow other sources too. The state pointer kept by state_changed is shared by the edit handlers
 * that need it, and they do nothing until one has arrived. A new device resets the limits and
 * opens the window to its full range.
 */
#include "window/frequency_controls.h"
#include "window/left_controls.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Settings and limits are held in Hz; the fields show MHz, or kHz for the fine tune, so each
// crossing between the two needs one of these factors.
constexpr double MHZ = 1e6;
constexpr double KHZ = 1e3;

// Six decimals of a MHz are single hertz, so rounding drops only the floating-point residue of the
// multiplication: a field at 2.400001 gives exactly 2400001 Hz.
double field_hz(const QDoubleSpinBox* box) {
    return std::round(box->value() * MHZ);
}

// Writes a field quietly with the range from two limits (MHz); a range whose limits the state
// lacks is left as it was.
void show_field(QDoubleSpinBoxPlayback* box, const SpecAState& state, const char* value,
                const char* minimum, const char* maximum) {
    std::optional<double> lo, hi;
    if (state.has(minimum) && state.has(maximum)) {
        lo = state.get(minimum).toDouble() / MHZ;
        hi = state.get(maximum).toDouble() / MHZ;
    }
    // Without both limits lo and hi stay empty and just the value is written. With them, a spanmin
    // of 50000 Hz becomes a lower limit of 0.05 MHz.
    box->quiet_update(lo, hi, state.get(value).toDouble() / MHZ);
}

} // namespace

FrequencyControls::FrequencyControls(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName("frequency_controls");
    setup_panel::style_panel(this);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(create_title_label("FREQUENCY SETTINGS", controller), 0, 0, 1, 2);

    auto make_freq_box = [](const QString& name) {
        auto* box = new QDoubleSpinBoxPlayback(" MHz", FREQ_DECIMALS);
        box->setObjectName(name);
        return box;
    };
    m_center = make_freq_box("center");
    m_span = new QBWSpinBox();
    m_span->setObjectName("span");
    m_span->setDecimals(FREQ_DECIMALS);
    m_span->setSuffix(" MHz");
    m_start = make_freq_box("fstart");
    m_stop = make_freq_box("fstop");
    m_fine_tune = new QDoubleSpinBoxPlayback(" kHz", FREQ_DECIMALS);
    m_fine_tune->setObjectName("fine_tune");
    m_step = new QDoubleSpinBoxPlayback(" MHz", 3);
    m_step->setObjectName("fstep");
    // The range comes out as 0.01 to 1000000 MHz. No value is given here; it comes later through
    // app_changed, when "fstep" is reported.
    m_step->quiet_update(MIN_FSTEP / MHZ, MAX_FSTEP / MHZ);

    // The row widgets are kept as well as the fields, because app_changed shows or disables a
    // whole row, caption included.
    m_center_row = setup_panel::add_row(grid, 1, "Center:", m_center, 2);
    m_span_row = setup_panel::add_row(grid, 2, "Span:", m_span, 2);
    m_start_row = setup_panel::add_row(grid, 3, "Start:", m_start, 2);
    m_stop_row = setup_panel::add_row(grid, 4, "Stop:", m_stop, 2);
    m_fine_tune_row = setup_panel::add_row(grid, 5, "Fine Tune:", m_fine_tune, 2);
    setup_panel::add_row(grid, 6, "Step:", m_step, 2);
    m_center_row->setObjectName("center_row");
    m_span_row->setObjectName("span_row");
    m_start_row->setObjectName("fstart_row");
    m_stop_row->setObjectName("fstop_row");
    m_fine_tune_row->setObjectName("fine_tune_row");

    m_external_reference = new QCheckBoxWidget("External Reference Clock");
    m_external_reference->setObjectName("external_reference");
    m_gps_reference = new QCheckBoxWidget("GPS Reference Clock");
    m_gps_reference->setObjectName("gps_reference");
    QGridLayout* clock = setup_panel::new_row(grid, 7, 2);
    clock->addWidget(m_external_reference, 0, 0);
    clock->addItem(new QSpacerItem(0, 6, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0);
    clock->addWidget(m_gps_reference, 2, 0);

    // Arrow and wheel steps finish an edit too, so these timers also pace stepping: each step
    // starts its own handler, which applies whatever the field shows when it runs.
    auto delayed = [this](QDoubleSpinBox* box, int delay, void (FrequencyControls::*handler)()) {
        // The panel is the timer's context object, so a handler still waiting when the panel is
        // destroyed is dropped rather than run on a dead object.
        connect(box, &QDoubleSpinBox::editingFinished, this,
                [this, delay, handler] { QTimer::singleShot(delay, this, handler); });
    };
    delayed(m_center, WINDOW_EDIT_DELAY, &FrequencyControls::center_edited);
    delayed(m_span, WINDOW_EDIT_DELAY, &FrequencyControls::span_edited);
    delayed(m_start, WINDOW_EDIT_DELAY, &FrequencyControls::start_edited);
    delayed(m_stop, WINDOW_EDIT_DELAY, &FrequencyControls::stop_edited);
    delayed(m_fine_tune, FINE_TUNE_DELAY, &FrequencyControls::fine_tune_edited);
    // The step changes no tuning by itself, so it is applied at once, without a delay.
    connect(m_step, &QDoubleSpinBox::editingFinished, this, &FrequencyControls::step_edited);
    // Qt emits clicked for a user's click and not for setChecked, so these handlers answer the
    // operator rather than a box being updated from the state.
    connect(m_external_reference, &QCheckBoxWidget::clicked, this,
            &FrequencyControls::external_reference_clicked);
    connect(m_gps_reference, &QCheckBoxWidget::clicked, this,
            &FrequencyControls::gps_reference_clicked);

    connect(controller, &SpecAController::device_change, this, &FrequencyControls::device_changed);
    connect(controller, &SpecAController::state_change, this, &FrequencyControls::state_changed);
    connect(controller, &SpecAController::plot_change, this, &FrequencyControls::plot_changed);
    connect(controller, &SpecAController::app_change, this, &FrequencyControls::app_changed);
}

// Fields are written before the settings are applied, so the panel already shows the whole window
// when the resulting state change comes back. The limits are passed as empty and keep their
// ranges. A window from 90 to 110 MHz with centre 100 MHz and span 20 MHz shows exactly those four
// numbers.
void FrequencyControls::apply_window(const edit_rules::Window& w) {
    m_stop->quiet_update(std::nullopt, std::nullopt, w.stop / MHZ);
    m_start->quiet_update(std::nullopt, std::nullopt, w.start / MHZ);
    m_center->quiet_update(std::nullopt, std::nullopt, w.center / MHZ);
    m_span->quiet_update(std::nullopt, std::nullopt, w.span / MHZ);
    edit_rules::run(*m_controller, edit_rules::window_applies(w));
}

// Works from the field's value when the delay has run out, not when the edit ended. If edit_rules
// returns no window, nothing is applied and the fields stay as they are; the span, start and stop
// handlers follow the same rule.
void FrequencyControls::center_edited() {
    if (!m_state)
        return;
    if (auto w = edit_rules::center_edited(*m_state, field_hz(m_center)))
        apply_window(*w);
}

void FrequencyControls::span_edited() {
    if (!m_state)
        return;
    if (auto w = edit_rules::span_edited(*m_state, field_hz(m_span)))
        apply_window(*w);
}

void FrequencyControls::start_edited() {
    if (!m_state)
        return;
    if (auto w = edit_rules::start_edited(*m_state, field_hz(m_start)))
        apply_window(*w);
}

void FrequencyControls::stop_edited() {
    if (!m_state)
        return;
    if (auto w = edit_rules::stop_edited(*m_state, field_hz(m_stop)))
        apply_window(*w);
}

// Goes straight to the settings without edit_rules, since the shift leaves the four window values
// alone. A field at 1.5 kHz sets "fshift" to 1500 Hz.
void FrequencyControls::fine_tune_edited() {
    if (!m_state)
        return;
    m_controller->apply_settings({{"fshift", m_fine_tune->value() * KHZ}});
}

// Needs no state. The step is stored in Hz as an application option, and app_changed is where it
// becomes the arrow step of the window fields.
void FrequencyControls::step_edited() {
    m_controller->apply_app_options({{"fstep", m_step->value() * MHZ}});
}

// The two boxes act as one three-way choice: ticking one unticks the other, and neither ticked
// means the internal reference, "INT". The other box is cleared quietly so that one click applies
// one setting.
void FrequencyControls::external_reference_clicked() {
    const bool on = m_external_reference->isChecked();
    if (on)
        m_gps_reference->quiet_update(false);
    m_controller->apply_device_settings({{"pll_reference", on ? "EXT" : "INT"}});
}

void FrequencyControls::gps_reference_clicked() {
    const bool on = m_gps_reference->isChecked();
    if (on)
        m_external_reference->quiet_update(false);
    m_controller->apply_device_settings({{"pll_reference", on ? "GNSS" : "INT"}});
}

// Any value other than these two, "INT" or an empty text included, leaves both boxes clear.
void FrequencyControls::show_reference(const QString& reference) {
    m_external_reference->quiet_update(reference == "EXT");
    m_gps_reference->quiet_update(reference == "GNSS");
}

// With no device, or one without properties, the pointers are cleared and the fields and limits
// keep their last values.
void FrequencyControls::device_changed(NRX* dut) {
    m_device = dut;
    m_properties = dut ? dut->properties() : nullptr;
    if (!m_properties)
        return;
    m_gps_reference->setVisible(m_properties->GPS_AVAILABLE);

    // The test below is a negated >= on purpose of its effect with NaN: a comparison with NaN is
    // false, so an undefined limit returns early as well.
    const double fmin = m_properties->MIN_FREQ;
    const double fmax = m_properties->max_tunable("SH");
    // A property set without a usable range would give a negative span and inverted limits.
    if (!(fmax - fmin >= SPANMIN))
        return;
    // Each limit leaves room for the smallest span. For a device tuning from 100 to 8100 MHz the
    // centre may run from 100.025 to 8099.975 MHz, the start up to 8099.95 MHz and the stop down
    // to 100.05 MHz; the window opens at centre 4100 MHz with a span of 8000 MHz.
    const double spanmin = SPANMIN;
    const double spanmax = fmax - fmin;
    const double centermin = fmin + spanmin / 2.0;
    const double centermax = fmax - spanmin / 2.0;
    const double fstartmin = fmin;
    const double fstartmax = fmax - spanmin;
    const double fstopmin = fmin + spanmin;
    const double fstopmax = fmax;
    const double center = fmin + spanmax / 2.0;

    m_center->quiet_update(centermin / MHZ, centermax / MHZ, center / MHZ);
    m_span->quiet_update(spanmin / MHZ, spanmax / MHZ, spanmax / MHZ);
    m_start->quiet_update(fstartmin / MHZ, fstartmax / MHZ, fmin / MHZ);
    m_stop->quiet_update(fstopmin / MHZ, fstopmax / MHZ, fmax / MHZ);

    // Limits and window go out in one call, as state_changed reads them together when it refreshes
    // a field. The same centre is then sent to the device as its tuning frequency, so the two
    // agree.
    m_controller->apply_settings({{"centermin", centermin},
                                  {"centermax", centermax},
                                  {"spanmin", spanmin},
                                  {"spanmax", spanmax},
                                  {"fstartmin", fstartmin},
                                  {"fstartmax", fstartmax},
                                  {"fstopmin", fstopmin},
                                  {"fstopmax", fstopmax},
                                  {"center", center},
                                  {"span", spanmax},
                                  {"fstart", fmin},
                                  {"fstop", fmax}});
    m_controller->apply_device_settings({{"freq", center}});
}

void FrequencyControls::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    m_state = state;
    if (!state)
        return;
    // Worked out on every state, whatever has changed, because playing_from_file is a controller
    // flag and not part of the state.
    setEnabled(state->trigger_type() != "LEVEL" && !m_controller->playing_from_file);

    static const QStringList window_keys{"center", "span", "fstart", "fstop"};
    // The four values depend on one another, so a change in one refreshes them all, each with its
    // limits.
    if (std::any_of(window_keys.begin(), window_keys.end(),
                    [&](const QString& k) { return changed.contains(k); })) {
        show_field(m_start, *state, "fstart", "fstartmin", "fstartmax");
        show_field(m_stop, *state, "fstop", "fstopmin", "fstopmax");
        show_field(m_span, *state, "span", "spanmin", "spanmax");
        show_field(m_center, *state, "center", "centermin", "centermax");
    }
    // Device settings carry the "device_settings." prefix in the list of changes but are looked up
    // without it.
    if (changed.contains("device_settings.pll_reference"))
        show_reference(state->device_setting("pll_reference").toString());
}

void FrequencyControls::plot_changed(const OptionMap&, const QStringList&) {}

void FrequencyControls::app_changed(const OptionMap& state, const QStringList& changed) {
    m_app_options = state;
    m_center_row->show();
    m_span_row->show();
    m_start_row->show();
    m_stop_row->show();
    // The fine tune is offered only until the application options first arrive; from then on the
    // shift comes from the settings alone.
    m_fine_tune_row->setEnabled(false);

    // One step serves all four window fields: 100000 Hz makes each arrow press move them by 0.1
    // MHz. A missing value is skipped, so the previous step stays.
    if (changed.contains("fstep")) {
        const QVariant fstep = state.value("fstep");
        if (fstep.isValid()) {
            const double step = fstep.toDouble() / MHZ;
            for (QDoubleSpinBoxPlayback* box :
                 std::initializer_list<QDoubleSpinBoxPlayback*>{m_center, m_span, m_start, m_stop})
                box->setSingleStep(step);
            m_step->quiet_update(std::nullopt, std::nullopt, step);
        }
    }
    // Editing makes sense only with a live device as the source; any other value disables the
    // whole panel.
    if (changed.contains("data_source"))
        setEnabled(state.value("data_source").toString() == "dut");
}

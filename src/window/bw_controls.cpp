/*
 * Builds the bandwidth fields and ties RBW, ratio, filter and VBW together through the controller.
 * User edits are turned into requests by edit_rules, and broadcasts come back through the
 * *_changed slots, which store the latest state and options and refresh the fields quietly. When a
 * setting that the RBW depends on changes, state_changed recomputes the usable RBWs and, in
 * automatic mode, the RBW itself; a changed RBW then leads to a new VBW request. Fields show kHz
 * while settings and options hold Hz.
 */
#include "window/bw_controls.h"
#include "window/left_controls.h"

#include "core/controller.h"
#include "core/detector_choice.h"
#include "core/edit_rules.h"
#include "core/util.h"
#include "device/nrx.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {

constexpr double KHZ = 1e3;

// The RBW field shows kHz with three decimals: RBWs closer than half a hertz look the same, and
// the automatic RBW carries fractions of a hertz the field cannot show, so leaving the field
// unchanged must not count as typing a new RBW.
bool same_hz(double a, double b) {
    return std::abs(a - b) < 0.5;
}

} // namespace

BWControls::BWControls(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName("bw_controls");
    setup_panel::style_panel(this);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(create_title_label("BANDWIDTH SETTINGS", controller), 0, 0);

    m_auto_rbw = new QCheckBoxWidget("Auto RBW");
    m_auto_rbw->setObjectName("auto_rbw");
    setup_panel::new_row(grid, 1, 1)->addWidget(m_auto_rbw, 0, 0, 1, 2);

    m_rbw = new QRBWSpinBox();
    m_rbw->setObjectName("rbw");
    m_rbw->setSuffix(" kHz");
    // Has to precede the range below: Qt rounds a spin box's limits to the decimals in force, and
    // with two decimals the minimum of 0.001 would become 0.
    m_rbw->setDecimals(3);
    m_rbw->setAlignment(Qt::AlignRight);
    m_rbw->setToolTip("Change the RBW of the FFT plot");
    // Until the first list of usable RBWs arrives, any RBW the wheel series reaches can be shown.
    m_rbw->quiet_update(0.001, 100000.0);
    m_rbw_row = setup_panel::add_row(grid, 2, "RBW:", m_rbw);
    m_rbw_row->setObjectName("rbw_row");

    m_ratio = new QVBWRatioSpinBox();
    m_ratio->setObjectName("vbw_ratio");
    m_ratio->setAlignment(Qt::AlignRight);
    m_ratio->setToolTip("Change the VBW Ratio for the FFT plot");
    setup_panel::add_row(grid, 3, "Ratio:", m_ratio);

    // Display only: the user cannot edit it, but plot_changed can still set its value.
    m_vbw = new QDoubleSpinBox();
    m_vbw->setObjectName("vbw");
    m_vbw->setSuffix(" kHz");
    m_vbw->setDecimals(3);
    m_vbw->setRange(0.000001, 100000000.0);
    m_vbw->setAlignment(Qt::AlignRight);
    m_vbw->setReadOnly(true);
    m_vbw->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_vbw->setStyleSheet("QDoubleSpinBox { background-color: rgb(230,230,230); color: grey; }");
    m_vbw->setToolTip("VBW created by the selected ratio");
    setup_panel::add_row(grid, 4, "VBW:" + QString(31, ' '), m_vbw);

    m_filter = new QComboBoxPlayback();
    m_filter->setObjectName("vbw_filter");
    QStringList filters;
    for (const char* name : edit_rules::VBW_FILTER_TYPES)
        filters << name;
    m_filter->quiet_update(filters, QString(edit_rules::VBW_FILTER_TYPES[0]));
    setup_panel::add_row(grid, 5, "Filter:", m_filter);

    // How a point that stands for several bins is made (sweeps): the highest, the mean power or
    // the bin at the point's frequency.
    m_detector = new QComboBoxPlayback();
    m_detector->setObjectName("detector");
    m_detector->setToolTip("How each point of a sweep is made from the bins it stands for");
    m_detector->quiet_update(resolution::detector_names(), resolution::detector_names().first());
    setup_panel::add_row(grid, 6, "Detector:", m_detector);

    connect(m_auto_rbw, &QCheckBoxWidget::clicked, this, &BWControls::auto_rbw_clicked);
    connect(m_rbw, &QDoubleSpinBox::editingFinished, this, &BWControls::rbw_edited);
    connect(m_ratio, &QSpinBox::editingFinished, this, &BWControls::ratio_edited);
    connect(m_filter, &QComboBox::currentIndexChanged, this, &BWControls::filter_chosen);
    // The names offered come from resolution::detector_names, and the chosen text is passed on as
    // it stands.
    connect(m_detector, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { detector_choice::set_detector(*m_controller, name); });

    connect(controller, &SpecAController::state_change, this, &BWControls::state_changed);
    connect(controller, &SpecAController::device_change, this, &BWControls::device_changed);
    connect(controller, &SpecAController::plot_change, this, &BWControls::plot_changed);
    connect(controller, &SpecAController::app_change, this, &BWControls::app_changed);
    connect(controller, &SpecAController::trace_change, this, &BWControls::trace_changed);

    // Sent after the connections above, so that broadcasts caused by these calls can reach this
    // panel's own slots.
    controller->apply_settings({{"rbw_auto", true}});
    controller->apply_plot_options({{"vbw_ratio_filtered", qlonglong(1)}});
    m_auto_rbw->quiet_update(true);
}

// Only computes: the first part is the proposed RBW in Hz, the second the usable values. Until a
// device and a state with an RBW are known, it gives FALLBACK_RBW and an empty list.
std::pair<double, QVector<double>> BWControls::recalculate_rbw() const {
    if (!m_properties || !m_state || !m_state->has("rbw"))
        return {FALLBACK_RBW, {}};
    return auto_config_rbw(*m_state, *m_properties);
}

// Reads the filter from the last plot options broadcast, not from the combo box.
QString BWControls::current_filter() const {
    return edit_rules::video_filter(m_plot_options);
}

void BWControls::auto_rbw_clicked() {
    edit_rules::run(*m_controller, edit_rules::auto_rbw_set(m_auto_rbw->isChecked()));
}

void BWControls::rbw_edited() {
    if (!m_state)
        return;
    // Editing also finishes when the field merely loses focus. An automatic RBW of 12345.4 Hz
    // shows as 12.345 kHz and reads back as 12345 Hz; the 0.4 Hz difference is below the half
    // hertz of same_hz, so no request goes out.
    const double r = std::round(m_rbw->value() * KHZ);
    if (same_hz(r, m_state->rbw()))
        return;
    edit_rules::run(*m_controller, edit_rules::rbw_entered(*m_state, r));
}

void BWControls::ratio_edited() {
    // The field holds the RBW as rounded for display, the state the exact one; both are handed
    // over. Before the first state the field's value serves as both.
    const double rbw_field = m_rbw->value() * KHZ;
    const double rbw = m_state ? m_state->rbw() : rbw_field;
    edit_rules::run(*m_controller, edit_rules::video_ratio_entered(m_ratio->value(), rbw_field, rbw,
                                                                   current_filter()));
}

void BWControls::filter_chosen(int index) {
    if (index < 0)
        return;
    const QString chosen = m_filter->itemText(index);
    // An RBW not known yet is passed as 0, and so is a VBW missing from the options.
    const double rbw = m_state ? m_state->rbw() : 0.0;
    const double vbw = m_plot_options.value("vbw").toDouble();
    edit_rules::run(*m_controller, edit_rules::video_filter_chosen(rbw, vbw, chosen));
}

void BWControls::device_changed(NRX* dut) {
    // Nothing is recomputed here; the new properties count from the next recalculation in
    // state_changed.
    m_device = dut;
    m_properties = dut ? dut->properties() : nullptr;
}

void BWControls::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    // Stored before the null check, so a null state also clears the old one and rbw_edited then
    // does nothing.
    m_state = state;
    if (!state)
        return;
    const bool playing = m_controller->playing_from_file;
    m_rbw_row->setEnabled(!playing);

    // The field is written quietly, so it does not come back as a typed RBW; rbw_followed then
    // gets the ratio and filter along with the new value.
    if (changed.contains("rbw")) {
        const double rbw = state->rbw();
        m_rbw->quiet_update(std::nullopt, std::nullopt, rbw / KHZ);
        edit_rules::run(*m_controller,
                        edit_rules::rbw_followed(rbw, m_ratio->value(), current_filter()));
    }

    if (changed.contains("rbw_values")) {
        // Without a range the old limits stay. A range of 1000 to 1000000 Hz becomes 1 to 1000 kHz
        // in the field.
        if (const auto range = edit_rules::rbw_range(*state)) {
            m_rbw->quiet_update(range->first / KHZ, range->second / KHZ);
            edit_rules::run(*m_controller, edit_rules::rbw_values_changed(*state));
        }
    }

    // "rbw" and "rbw_values" must stay out of this list: the branch applies both itself and could
    // otherwise set itself off again.
    static const QStringList recalc_keys{"span", "decimation", "rbw_auto",
                                         "device_settings.rfe_mode"};
    if (std::any_of(recalc_keys.begin(), recalc_keys.end(),
                    [&](const QString& k) { return changed.contains(k); })) {
        const auto [proposal, list] = recalculate_rbw();
        QVariantList values;
        for (double v : list)
            values << v;
        // The list goes before the value so that the field's limits can follow first; a proposal
        // outside the old limits would be clamped in the display. A manually set RBW is not
        // replaced.
        m_controller->apply_settings({{"rbw_values", values}});
        if (state->rbw_auto())
            m_controller->apply_settings({{"rbw", proposal}});
    }

    if (changed.contains("rbw_auto"))
        m_auto_rbw->quiet_update(state->rbw_auto());

    if (changed.contains("device_settings.iq_output_path")) {
        const QString path = state->device_setting("iq_output_path").toString();
        // Playback locks both boxes whatever the path is. When not playing, a path other than
        // these two changes nothing.
        if (playing || path == "CONNECTOR") {
            m_rbw->setEnabled(false);
            m_ratio->setEnabled(false);
        } else if (path == "DIGITIZER") {
            m_rbw->setEnabled(true);
            m_ratio->setEnabled(true);
        }
    }
}

void BWControls::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_options = state;
    if (changed.contains("vbw")) {
        // A plain QDoubleSpinBox has no quiet_update, so its signals are blocked by hand until the
        // end of this block.
        const QSignalBlocker quiet(m_vbw);
        m_vbw->setValue(state.value("vbw").toDouble() / KHZ);
    }
    if (changed.contains("detector"))
        m_detector->quiet_update(std::nullopt,
                                 resolution::detector_name(detector_choice::chosen(state)));
}

void BWControls::app_changed(const OptionMap& state, const QStringList& changed) {
    m_app_options = state;
    // Disabling the panel leaves the children's own flags alone: in Qt, a ratio box locked for
    // "CONNECTOR" is still locked when the panel is enabled again.
    if (changed.contains("data_source"))
        setEnabled(state.value("data_source").toString() == "dut");
}

void BWControls::trace_changed(int, const IndexedOptions& state, const QStringList&) {
    m_trace_options = state;
}

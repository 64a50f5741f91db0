/*
 * Builds a column of level and gain fields and keeps it in step with the controller in both
 * directions. An edit reaches apply_plot_options or apply_device_settings, mostly after a short
 * timer, and broadcasts are written back with quiet_update, whose blocked signals keep a shown
 * value from becoming a new request. Combo entries are selected by text, so lists, defaults and
 * read-back must spell them alike. Which rows can be used depends on the device, rfe_mode, the
 * output path and the data source.
 */
#include "window/amplitude_controls.h"
#include "window/left_controls.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>

#include <cmath>

namespace {

// The limits go in before the value: a fresh Qt double spin box runs from 0 to 99.99 and would
// clamp a negative level.
QDoubleSpinBoxPlayback* db_box(const QString& name, const QString& suffix, double minimum,
                               double maximum, double value) {
    auto* box = new QDoubleSpinBoxPlayback(suffix, AmplitudeControls::DB_DECIMALS);
    box->setObjectName(name);
    box->quiet_update(minimum, maximum, value);
    return box;
}

} // namespace

const QStringList& AmplitudeControls::ATTENUATOR_MODES() {
    static const QStringList modes = [] {
        QStringList texts;
        // A step "30" becomes the entry "30 dB", the spelling that device_changed and
        // state_changed select by.
        for (const QString& step : edit_rules::default_attenuator_steps())
            texts << step + QStringLiteral(" dB");
        return texts;
    }();
    return modes;
}

// Must keep the order of GAIN_MODES, because gain_chosen pairs the two lists by index.
const QStringList& AmplitudeControls::GAIN_TEXTS() {
    static const QStringList texts{"Low", "Medium", "High"};
    return texts;
}

const QStringList& AmplitudeControls::GAIN_MODES() {
    // The analyzer has always been sent "High" with a capital for the top setting; the read-back
    // below lower-cases, so both spellings select the same entry.
    static const QStringList modes{"low", "medium", "High"};
    return modes;
}

// The comparison is case-sensitive, so state_changed lower-cases first: a setting of "High"
// arrives as "high" and selects "High". For an unknown value the empty result makes state_changed
// leave the entry alone.
QString AmplitudeControls::gain_to_text(const QString& gain) {
    if (gain == "high")
        return "High";
    if (gain == "medium")
        return "Medium";
    if (gain == "low")
        return "Low";
    return {};
}

AmplitudeControls::AmplitudeControls(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName("amplitude_controls");
    setup_panel::style_panel(this);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(create_title_label("AMPLITUDE SETTINGS", controller), 0, 0);

    const double saturation = BASE_PROPERTIES().SATURATION_LEVEL;
    m_ref_level = db_box("ref_level", " dBm", PLOT_YMIN, PLOT_YMAX, saturation);
    setup_panel::add_row(grid, 1, "Ref Level:", m_ref_level);
    controller->apply_plot_options({{"ref_level", saturation}});

    m_scale = db_box("db_div", " dB", edit_rules::SCALE_MIN, edit_rules::SCALE_MAX, 15.0);
    setup_panel::add_row(grid, 2, "Scale / Div:", m_scale);

    m_offset = db_box("reference_offset_value", " dB", -200.0, 200.0, 0.0);
    setup_panel::add_row(grid, 3, "Ref Offset:", m_offset);

    // Stays empty until device_changed fills it; attenuation_chosen ignores the empty text.
    m_attenuation = new QComboBoxPlayback();
    m_attenuation->setObjectName("attenuator");
    m_attenuation_row = setup_panel::add_row(grid, 4, "Attenuation:", m_attenuation);
    m_attenuation_row->setObjectName("attenuator_row");

    m_gain = new QComboBoxPlayback();
    m_gain->setObjectName("psfm_gain");
    m_gain->quiet_update(GAIN_TEXTS(), QString("High"));
    m_gain_row = setup_panel::add_row(grid, 5, "Gain Block:", m_gain);
    m_gain_row->setObjectName("psfm_gain_row");

    m_hdr_gain = db_box("hdr_gain", " dB", -10.0, 30.0, DEFAULT_HDR_GAIN);
    m_hdr_gain_row = setup_panel::add_row(grid, 6, "HDR Gain:", m_hdr_gain);
    m_hdr_gain_row->setObjectName("hdr_gain_row");
    m_hdr_gain_row->setEnabled(false);

    // The value is read when the timer fires, not when the edit ends: -10 followed by -20 within
    // 50 ms sends -20 twice. With this as the timer's context, a pending call is dropped if the
    // panel is destroyed.
    connect(m_ref_level, &QDoubleSpinBox::editingFinished, this, [this] {
        QTimer::singleShot(REF_LEVEL_DELAY, this, [this] {
            m_controller->apply_plot_options({{"ref_level", m_ref_level->value()}});
        });
    });
    connect(m_scale, &QDoubleSpinBox::editingFinished, this, [this] {
        QTimer::singleShot(SCALE_DELAY, this, [this] {
            m_controller->apply_plot_options({{"db_div", m_scale->value()}});
        });
    });
    connect(m_offset, &QDoubleSpinBox::editingFinished, this, [this] {
        QTimer::singleShot(OFFSET_DELAY, this, [this] {
            m_controller->apply_plot_options({{"reference_offset_value", m_offset->value()}});
        });
    });
    connect(m_attenuation, &QComboBox::currentIndexChanged, this, [this] {
        QTimer::singleShot(DEVICE_SETTING_DELAY, this, &AmplitudeControls::attenuation_chosen);
    });
    connect(m_gain, &QComboBox::currentIndexChanged, this, [this] {
        QTimer::singleShot(DEVICE_SETTING_DELAY, this, &AmplitudeControls::gain_chosen);
    });
    connect(m_hdr_gain, &QDoubleSpinBox::editingFinished, this, [this] {
        m_controller->apply_device_settings({{"hdr_gain", m_hdr_gain->value()}});
    });

    connect(controller, &SpecAController::device_change, this, &AmplitudeControls::device_changed);
    connect(controller, &SpecAController::state_change, this, &AmplitudeControls::state_changed);
    connect(controller, &SpecAController::plot_change, this, &AmplitudeControls::plot_changed);
    connect(controller, &SpecAController::app_change, this, &AmplitudeControls::app_changed);
}

void AmplitudeControls::attenuation_chosen() {
    const QString text = m_attenuation->currentText();
    if (text.isEmpty())
        return;
    bool ok = false;
    // Two characters hold the number: "30 dB" gives "30", and "5 dB" gives "5 ", trimmed to 5.
    // Entries therefore have to stay below 100 dB.
    const int db = text.left(2).trimmed().toInt(&ok);
    if (ok)
        m_controller->apply_device_settings({{"attenuator", qlonglong(db)}});
}

void AmplitudeControls::gain_chosen() {
    // The index is -1 while nothing is selected. Position 2, shown as "High", sends GAIN_MODES'
    // third value.
    const int index = m_gain->currentIndex();
    if (index >= 0 && index < GAIN_MODES().size())
        m_controller->apply_device_settings({{"psfm_gain", GAIN_MODES().at(index)}});
}

void AmplitudeControls::device_changed(NRX* dut) {
    // Without a device the properties are cleared and the rows stay as they were.
    m_properties = dut ? dut->properties() : nullptr;
    if (!m_properties)
        return;
    m_attenuation_row->show();
    // Refills the list and shows 30 dB quietly, so nothing is sent to the device; a later
    // attenuator broadcast corrects the entry.
    m_attenuation->quiet_update(ATTENUATOR_MODES(), QString("30 dB"));
    m_gain_row->setVisible(m_properties->SWEEP_SETTINGS.contains("psfm_gain"));
}

void AmplitudeControls::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    if (!state)
        return;
    // Read on every broadcast: a reconnection replaces the whole settings map without naming
    // device_settings.rfe_mode, and the row must not stay open from an earlier HDR session.
    m_hdr_gain_row->setEnabled(state->rfe_mode() == "HDR");

    const bool live = !m_controller->playing_from_file;
    m_attenuation_row->setEnabled(live);
    m_gain_row->setEnabled(live);

    // A path other than these two leaves both boxes as they are.
    if (changed.contains("device_settings.iq_output_path")) {
        const QString path = state->device_setting("iq_output_path").toString();
        if (path == "CONNECTOR") {
            m_ref_level->setEnabled(false);
            m_scale->setEnabled(false);
        } else if (path == "DIGITIZER") {
            m_ref_level->setEnabled(true);
            m_scale->setEnabled(true);
        }
    }
    if (changed.contains("device_settings.hdr_gain")) {
        bool ok = false;
        const double gain = state->device_setting("hdr_gain").toDouble(&ok);
        if (ok)
            m_hdr_gain->quiet_update(std::nullopt, std::nullopt, gain);
    }
    if (changed.contains("device_settings.attenuator")) {
        bool ok = false;
        const double db = state->device_setting("attenuator").toDouble(&ok);
        // The bound keeps the cast to a whole number in range and also rejects NaN and infinity,
        // which fail the comparison. A setting of 20.0 becomes "20 dB"; a value with no matching
        // entry changes nothing.
        if (ok && std::abs(db) < 1e6)
            m_attenuation->quiet_update(std::nullopt,
                                        QString("%1 dB").arg(static_cast<qlonglong>(db)));
    }
    if (changed.contains("device_settings.psfm_gain")) {
        const QString text = gain_to_text(state->device_setting("psfm_gain").toString().toLower());
        if (!text.isEmpty())
            m_gain->quiet_update(std::nullopt, text);
    }
}

void AmplitudeControls::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_options = state;
    // The keys are the ones the constructor's edit handlers send, so each box shows its own option
    // as the controller holds it. A value that is no number leaves the box unchanged.
    const std::pair<const char*, QDoubleSpinBoxPlayback*> fields[] = {
        {"ref_level", m_ref_level}, {"db_div", m_scale}, {"reference_offset_value", m_offset}};
    for (const auto& [key, box] : fields) {
        if (!changed.contains(key))
            continue;
        bool ok = false;
        const double value = state.value(key).toDouble(&ok);
        if (ok)
            box->quiet_update(std::nullopt, std::nullopt, value);
    }
}

void AmplitudeControls::app_changed(const OptionMap& state, const QStringList& changed) {
    m_app_options = state;
    if (changed.contains("data_source")) {
        const bool dut = state.value("data_source").toString() == "dut";
        // state_changed sets these two rows as well, from playing_from_file, so the later
        // broadcast decides.
        m_attenuation_row->setEnabled(dut);
        m_gain_row->setEnabled(dut);
        // Switches the box and not its row: the row follows rfe_mode in state_changed, and keeping
        // the two flags apart stops one rule from undoing the other.
        m_hdr_gain->setEnabled(dut);
    }
}

/*
 * Keeps three input boxes and the controller's state in step, in both directions. An edit goes out
 * through the controller's apply calls, and the resulting change comes back through
 * state_changed(), which refreshes values, ranges and enabling. device_changed() has to supply the
 * device properties first, because state changes are ignored without them. state_changed() also
 * applies settings itself, so it can lead to a further state change while it is still running.
 */
#include "tools/device_controls.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int CONTROL_WIDTH = 100;
const QString DIGITIZER = QStringLiteral("DIGITIZER");
const QString CONNECTOR = QStringLiteral("CONNECTOR");
const QString DIGITIZER_TEXT = QStringLiteral("Digitizer");
const QString ANALOG_TEXT = QStringLiteral("Analog");
const QString IQ_PATH_KEY = QStringLiteral("device_settings.iq_output_path");
} // namespace

// Built once on the first call. The list runs in powers of two but has no entry for 2.
const QStringList& DeviceControls::DECIMATION_ENTRIES() {
    static const QStringList entries{"1", "4", "8", "16", "32", "64", "128", "256", "512", "1024"};
    return entries;
}

// The inverse of the mapping in path_chosen(). An unknown path gives an empty string, which
// state_changed() replaces with the digitizer entry.
QString DeviceControls::path_text(const QString& path) {
    if (path == CONNECTOR)
        return ANALOG_TEXT;
    if (path == DIGITIZER)
        return DIGITIZER_TEXT;
    return QString();
}

DeviceControls::DeviceControls(SpecAController* controller, QWidget* parent)
    : QGroupBox(parent), m_controller(controller) {
    setObjectName("device_controls");
    initialize_groupbox_stylesheet(this, controller);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(15, 8, 15, 0);
    grid->setSpacing(5);
    grid->addWidget(create_title_label(QStringLiteral("SYSTEM SETTINGS"), controller), 0, 0, 1, 8);
    grid->addItem(new QSpacerItem(0, 15), 1, 0);

    // Wide enough for the fine-tune box's longest value (the full bandwidth in kHz with six
    // decimals and the unit), so nothing is cut; the three controls share it and line up.
    const int width = std::max(
        CONTROL_WIDTH, fontMetrics().horizontalAdvance(QStringLiteral("-100000.000000 kHz")) + 30);
    m_decimation = new QComboBoxPlayback(CONTROL_WIDTH, this);
    m_decimation->setObjectName("decimation");
    m_decimation->setFixedWidth(width);
    m_decimation->setToolTip(QStringLiteral("Choose Decimation Rate"));
    // The boxes get their first contents before the edit signals are connected below, so filling
    // them here cannot apply a setting.
    m_decimation->quiet_update(DECIMATION_ENTRIES(), QStringLiteral("1"));
    grid->addWidget(create_item_label(QStringLiteral("Decimation:")), 2, 0);
    grid->addWidget(m_decimation, 2, 1);

    m_fine_tune = new QDoubleSpinBoxPlayback(QStringLiteral(" kHz"), 6, CONTROL_WIDTH, this);
    m_fine_tune->setObjectName("fshift");
    m_fine_tune->setFixedWidth(width);
    // Minimum, maximum and value are all 0 until a capture mode other than Sweep brings the real
    // range in state_changed().
    m_fine_tune->quiet_update(0.0, 0.0, 0.0);
    m_fine_tune_label = create_item_label(QStringLiteral("Fine Tune:"));
    m_fine_tune_label->setObjectName("fshift_label");
    grid->addWidget(m_fine_tune_label, 3, 0);
    grid->addWidget(m_fine_tune, 3, 1);

    m_path = new QComboBoxPlayback(CONTROL_WIDTH, this);
    m_path->setObjectName("iq_output_path");
    m_path->setFixedWidth(width);
    m_path->setToolTip(QStringLiteral("Choose IQ Path"));
    m_path->quiet_update(QStringList{DIGITIZER_TEXT});
    grid->addWidget(create_item_label(QStringLiteral("IQ Path:")), 4, 0);
    grid->addWidget(m_path, 4, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // Each change starts its own timer, and the text is read when the timer fires, not when the
    // change happens. Going from 1 over 4 to 8 within 200 ms therefore applies 8 twice and 4 not
    // at all.
    connect(m_decimation, &QComboBox::currentIndexChanged, this, [this] {
        QTimer::singleShot(APPLY_DELAY_MS, this, &DeviceControls::decimation_chosen);
    });
    connect(m_fine_tune, &QDoubleSpinBox::editingFinished, this,
            &DeviceControls::fine_tune_finished);
    connect(m_path, &QComboBox::currentIndexChanged, this, &DeviceControls::path_chosen);

    connect(controller, &SpecAController::device_change, this, &DeviceControls::device_changed);
    connect(controller, &SpecAController::state_change, this, &DeviceControls::state_changed);
    connect(controller, &SpecAController::app_change, this, &DeviceControls::app_changed);
}

void DeviceControls::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    activateWindow();
}

void DeviceControls::decimation_chosen() {
    bool ok = false;
    const int decimation = m_decimation->currentText().toInt(&ok);
    // Text that is not a number, such as that of an empty selection, applies nothing.
    if (ok)
        m_controller->apply_settings({{QStringLiteral("decimation"), qlonglong(decimation)}});
}

void DeviceControls::fine_tune_finished() {
    // The box holds kHz and the state Hz: 12.5 in the box is applied as 12500.
    m_controller->apply_settings({{QStringLiteral("fshift"), m_fine_tune->value() * K}});
    // The second apply reads the box again, so it sends whatever value stands there after the
    // delay. With this panel as the timer's context, nothing runs once the panel is destroyed.
    QTimer::singleShot(APPLY_DELAY_MS, this, [this] {
        m_controller->apply_settings({{QStringLiteral("fshift"), m_fine_tune->value() * K}});
    });
}

void DeviceControls::path_chosen() {
    // Any text other than the analog entry, an empty one included, selects the digitizer.
    const QString path = m_path->currentText() == ANALOG_TEXT ? CONNECTOR : DIGITIZER;
    m_controller->apply_device_settings({{QStringLiteral("iq_output_path"), path}});
}

void DeviceControls::fill_paths(const QString& select) {
    // The digitizer is offered even with no device attached; the analog entry needs properties
    // that report an analog output.
    QStringList entries{DIGITIZER_TEXT};
    if (m_properties && m_properties->HAS_ANALOG_OUTPUT)
        entries << ANALOG_TEXT;
    m_path->quiet_update(entries, select.isEmpty() ? std::optional<QString>() : select);
}

bool DeviceControls::can_decimate(const SpecAState& state) const {
    // The answer depends on the front-end mode being a key of MIN_DECIMATION; the value stored
    // there is not used. Without a device it is false.
    return m_properties && m_properties->MIN_DECIMATION.contains(state.rfe_mode());
}

void DeviceControls::device_changed(NRX* dut) {
    // With no device the properties become null, which stops state_changed() until the next device
    // arrives.
    m_properties = dut ? dut->properties() : nullptr;
    fill_paths();
}

void DeviceControls::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    if (!state || !m_properties)
        return;
    // During file playback the panel only displays the recorded values. Returning here keeps the
    // blocks below from applying settings to the controller.
    if (m_controller->playing_from_file) {
        m_decimation->quiet_update(std::nullopt, QString::number(state->get_decimation()));
        m_fine_tune->quiet_update(std::nullopt, std::nullopt, state->fshift() / K);
        m_path->quiet_update(QStringList{DIGITIZER_TEXT});
        m_path->setEnabled(false);
        return;
    }

    // Undoes the playback branch above when live operation resumes: the path list is rebuilt for
    // the device and can be used again.
    if (changed.contains(QStringLiteral("playback"))) {
        m_decimation->setEnabled(can_decimate(*state));
        fill_paths();
        m_path->setEnabled(true);
    }

    if (changed.contains(QStringLiteral("capturemode"))) {
        if (state->capturemode() == QLatin1String("Sweep")) {
            m_decimation->setEnabled(false);
            m_path->setEnabled(false);
            // Sweeps run undecimated. This apply can re-enter state_changed() before the current
            // call has finished, which is why the later blocks read the controller's present
            // state.
            m_controller->apply_settings({{QStringLiteral("decimation"), qlonglong(1)}});
        } else {
            // When the decimation changed in the same call, the block further down decides again
            // about the fine tune box, so the order of the blocks matters.
            const bool available = can_decimate(*state);
            m_decimation->setEnabled(available);
            m_fine_tune->setEnabled(available);
            if (!available)
                m_controller->apply_settings({{QStringLiteral("decimation"), qlonglong(1)}});
            // The shift may reach the full bandwidth to either side: 100 MHz is 100000000 Hz,
            // which gives a range of -100000 to 100000 kHz.
            const double full_bw = m_properties->full_bw(state->rfe_mode()) / K;
            m_fine_tune->quiet_update(-full_bw, full_bw);
            m_path->setEnabled(true);
        }
    }

    // The nested apply above may have replaced the record: read the values from the live one.
    const SpecAStatePtr now = m_controller->state() ? m_controller->state() : state;

    if (changed.contains(QStringLiteral("decimation"))) {
        const int decimation = now->get_decimation();
        m_decimation->quiet_update(DECIMATION_ENTRIES(), QString::number(decimation));
        // A decimation of 1 locks the fine tune box; from 4 upwards it can be edited.
        m_fine_tune->setEnabled(decimation > 1);
    }

    if (changed.contains(QStringLiteral("fshift")))
        m_fine_tune->quiet_update(std::nullopt, std::nullopt, now->fshift() / K);

    if (changed.contains(IQ_PATH_KEY)) {
        const QString path = now->device_setting(QStringLiteral("iq_output_path")).toString();
        // Analog is listed only for a device with that output and outside sweeps; otherwise the
        // box shows the digitizer, whatever path the state holds.
        if (m_properties->HAS_ANALOG_OUTPUT && !now->sweeping()) {
            const QString shown = path_text(path);
            m_path->quiet_update(QStringList{DIGITIZER_TEXT, ANALOG_TEXT},
                                 shown.isEmpty() ? DIGITIZER_TEXT : shown);
        } else {
            m_path->quiet_update(QStringList{DIGITIZER_TEXT}, DIGITIZER_TEXT);
        }
        // Compared with the connector only, so an empty or unknown path counts as the digitizer,
        // just as it is displayed.
        const bool digitizer = path != CONNECTOR;
        m_decimation->setEnabled(digitizer);
        m_fine_tune->setEnabled(digitizer);
        m_fine_tune_label->setEnabled(digitizer);
    }
}

void DeviceControls::app_changed(const OptionMap& state, const QStringList& changed) {
    if (!changed.contains(QStringLiteral("data_source")))
        return;
    // Disabling the group box locks all its children. Enabling it again leaves those locked that
    // state_changed() disabled individually.
    setEnabled(state.value(QStringLiteral("data_source")).toString() == QLatin1String("dut"));
}

/*
 * Shows the identity of the connected device and its location in a dialog that follows the
 * controller's signals even while hidden. A new device has its comma-separated identification
 * split into four labelled lines, and a changed geolocation goes to the location lines. Without a
 * device the last texts stay.
 */
#include "tools/device_dialog.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "widgets/gui_style.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString MISSING = QStringLiteral("N/A");

// Text made only of blanks counts as missing too.
QString or_missing(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? MISSING : t;
}

// The label has no parent yet; adding it to the dialog's layout gives it one. Its text can be
// selected for copying.
QLabel* identity_line(const QString& name) {
    QLabel* label = create_text_display_field(MISSING);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// "MAKER,M100 V2,0042,1.5.0" gives model M100, product version V2, serial 0042 and firmware 1.5.0.
// The first field is not used, nor are words after the second in the model field.
DeviceDialog::Identity DeviceDialog::parse_identity(const QString& device_id) {
    const QStringList fields = device_id.split(QLatin1Char(','));
    // simplified() collapses runs of blanks, so a double space cannot produce an empty word and
    // shift the product version.
    const QStringList model_words =
        fields.size() > 1 ? fields.at(1).simplified().split(QLatin1Char(' ')) : QStringList();
    Identity id;
    // value() returns an empty string for an index past the end, so short identifications end up
    // as N/A instead of failing.
    id.model = or_missing(model_words.value(0));
    id.product_version = or_missing(model_words.value(1));
    id.serial = or_missing(fields.value(2));
    // The firmware is the last field only when the string has all four: with fewer, the last one
    // is the model or the serial.
    id.firmware = fields.size() >= 4 ? or_missing(fields.last()) : MISSING;
    return id;
}

DeviceDialog::DeviceDialog(SpecAController* controller, QWidget* parent) : QDialog(parent) {
    setObjectName("device_dialog");
    setWindowTitle(QStringLiteral("Connected Device"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addWidget(create_dialog_label(QStringLiteral("DEVICE INFO")));
    m_model = identity_line("device_model");
    m_serial = identity_line("device_serial");
    m_product_version = identity_line("device_product_version");
    m_firmware = identity_line("device_firmware");
    for (QLabel* line : {m_model, m_serial, m_product_version, m_firmware})
        layout->addWidget(line);
    m_location = std::make_unique<LocationLines>(layout);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName("device_dialog_close");
    layout->addWidget(m_close);
    // Only hidden, not destroyed, so the dialog stays connected and is up to date when shown
    // again.
    connect(m_close, &QPushButton::clicked, this, &QWidget::hide);

    connect(controller, &SpecAController::device_change, this, &DeviceDialog::device_changed);
    connect(controller, &SpecAController::state_change, this, &DeviceDialog::state_changed);
}

void DeviceDialog::device_changed(NRX* dut) {
    if (!dut)
        return;
    // The identification may come from a recording's header as bytes; NRX hands it over as text.
    const Identity id = parse_identity(dut->device_id());
    m_model->setText(QStringLiteral("Model: ") + id.model);
    m_serial->setText(QStringLiteral("Serial Number: ") + id.serial);
    m_product_version->setText(QStringLiteral("Product Version: ") + id.product_version);
    m_firmware->setText(QStringLiteral("Firmware Version: ") + id.firmware);
}

void DeviceDialog::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    if (!state || !changed.contains(QStringLiteral("geolocation")))
        return;
    // The entry can hold something other than a map, for example nothing at all; the lines then
    // keep what they showed before.
    if (state->get(QStringLiteral("geolocation")).typeId() != qMetaTypeId<OptionMap>())
        return;
    m_location->update(state->geolocation());
}

void DeviceDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    activateWindow();
}

#pragma once
// DeviceDialog: the "Connected Device" window: the analyzer's model, serial number, product and
// firmware versions from its identification string, and the location block the tool column
// shows too. Created hidden by the main window and shown from its menu; display only.
// GUI thread only.

#include "core/state.h"
#include "tools/gps_widget.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

class NRX;
class QLabel;
class QPushButton;
class SpecAController;

class DeviceDialog : public QDialog {
    Q_OBJECT
public:
    DeviceDialog(SpecAController* controller, QWidget* parent = nullptr);

    // The four identification lines for an identification string "maker,model version,serial,
    // ...,firmware"; a missing or empty field reads "N/A" (a recording's header may hold less).
    struct Identity {
        QString model, serial, product_version, firmware;
    };
    static Identity parse_identity(const QString& device_id);

    const LocationLines& location() const { return *m_location; }

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_model;
    QLabel* m_serial;
    QLabel* m_product_version;
    QLabel* m_firmware;
    std::unique_ptr<LocationLines> m_location;
    QPushButton* m_close;
};

#include "core/device_connector.h"

#include "core/controller.h"
#include "core/reconnector.h"
#include "device/nrx.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcConnector, "connector", QtInfoMsg)

DeviceConnector::DeviceConnector(SpecAController* controller)
    : QObject(controller), m_controller(controller) {
    m_reconnector = new Reconnector(controller, this);
}

DeviceConnector::~DeviceConnector() = default;

void DeviceConnector::open(const QString& address, Done done) {
    qCDebug(lcConnector) << "connecting to" << address;
    m_reconnector->stop();
    m_controller->set_pause_capture_mode();
    QPointer<DeviceConnector> self(this);
    run(
        address,
        [self](const std::shared_ptr<NRX>&) {
            // Trace 1 draws the first spectra, whatever tab was shown before.
            if (self)
                self->m_controller->apply_app_options({{"selected_trace_tab", values::whole(0)}});
        },
        [self, address, done](const std::shared_ptr<NRX>& dut, const QString& error) {
            if (!self)
                return;
            if (dut) {
                if (done)
                    done(Outcome::Attached, QString());
                return;
            }
            qCWarning(lcConnector).noquote() << "connection to" << address << "failed:" << error;
            if (self->m_reconnector->enabled()) {
                self->m_reconnector->start(address, error);
                emit self->retrying(address, error);
                if (done)
                    done(Outcome::Retrying, error);
                return;
            }
            emit self->failed(address, error);
            if (done)
                done(Outcome::Failed, error);
        });
}

void DeviceConnector::attempt(const QString& address, BeforeHandOver before_hand_over,
                              AttemptDone done) {
    run(address, std::move(before_hand_over), std::move(done));
}

void DeviceConnector::cancel() {
    ++m_generation;
    m_opening = false;
}

void DeviceConnector::close() {
    cancel();
    m_reconnector->stop();
    m_controller->set_pause_capture_mode();
    if (m_device)
        m_device->disconnect();
}

void DeviceConnector::run(const QString& address, BeforeHandOver before_hand_over,
                          AttemptDone done) {
    const quint64 generation = ++m_generation;
    m_opening = true;
    // The previous object may be the one whose callback brought us here: it goes once that call
    // has returned (the controller keeps its own reference while attached). Its link closes now:
    // an analyzer serves one client at a time, so reconnecting to the one we hold would
    // otherwise be refused as "in use".
    if (m_device) {
        m_device->disconnect();
        QTimer::singleShot(0, this, [old = std::move(m_device)] {});
    }
    auto device = std::make_shared<NRX>();
    m_device = device;
    QPointer<DeviceConnector> self(this);
    std::weak_ptr<NRX> weak = device;
    auto current = [self, generation] { return self && self->m_generation == generation; };
    // Results are reported after the link's own callback has returned, so whoever hears them
    // may open a dialog or drop the device object.
    auto finish = [self, current, done](const std::shared_ptr<NRX>& dut, const QString& error) {
        if (!current())
            return;
        self->m_opening = false;
        // A newer run abandons this one until the report is made.
        ++self->m_generation;
        const quint64 reporting = self->m_generation;
        auto current = [self, reporting] { return self && self->m_generation == reporting; };
        QTimer::singleShot(0, self, [current, done, dut, error] {
            if (current() && done)
                done(dut, error);
        });
    };
    device->connect(
        address,
        [self, weak, current, finish, address, before_hand_over] {
            const std::shared_ptr<NRX> dut = weak.lock();
            if (!current() || !dut)
                return;
            const DevicePropertiesPtr properties = dut->properties();
            if (!properties) {
                finish(nullptr, QStringLiteral("the analyzer did not identify itself"));
                return;
            }
            SpecAController::decorate_properties(*properties, false);
            dut->configure_flattening([self, weak, current, finish, address, before_hand_over] {
                const std::shared_ptr<NRX> loaded = weak.lock();
                if (!current() || !loaded)
                    return;
                if (!loaded->is_connected()) {
                    finish(nullptr, QStringLiteral("the link closed while loading"));
                    return;
                }
                // An error loading the vectors is no reason to refuse the analyzer: it then
                // measures without them, as it did before.
                loaded->flattening_enabled(true);
                self->m_controller->apply_options({{SpecAController::FLATTENING_OPTION, true}});
                if (before_hand_over)
                    before_hand_over(loaded);
                if (!current())
                    return;
                self->m_address = address;
                self->m_controller->set_device(loaded);
                emit self->attached(loaded, address);
                finish(loaded, QString());
            });
        },
        [finish](const QString& error) { finish(nullptr, error); });
}

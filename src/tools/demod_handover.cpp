#include "tools/demod_handover.h"

#include "core/console.h"
#include "core/controller.h"
#include "core/device_connector.h"
#include "core/reconnector.h"
#include "device/nrx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

Q_DECLARE_LOGGING_CATEGORY(lcDemod)

const QString DemodHandover::SETTINGS_NAME = QStringLiteral("demodulating");

namespace {
const QString TITLE = QStringLiteral("Demodulate");
} // namespace

DemodHandover::DemodHandover(SpecAController* controller, QWidget* parent)
    : QObject(parent), m_controller(controller) {
    setObjectName("demod_handover");
}

DemodHandover::~DemodHandover() {
    // A demodulator still open goes with its column; the analyzer is not taken back any more.
    delete m_control.data();
}

QWidget* DemodHandover::main_window() const {
    auto* column = qobject_cast<QWidget*>(parent());
    return column ? column->window() : nullptr;
}

QString DemodHandover::settings_path() const {
    QString folder = m_controller->get_default_settings_directory();
    if (folder.isEmpty())
        folder = QDir::currentPath();
    return QDir(folder).filePath(SETTINGS_NAME + QStringLiteral(".config"));
}

void DemodHandover::start() {
    if (m_running)
        return;
    DeviceConnector* connector = m_controller->connector();
    const NRX* dut = m_controller->dut();
    // Only a live analyzer can be lent, and only one this window can connect to again.
    if (m_controller->playing_from_file || !dut || dut->is_bare() || !dut->is_connected() ||
        connector->address().isEmpty()) {
        m_controller->dialogs().warning(
            TITLE, QStringLiteral("The demodulator needs a connected analyzer: connect to one "
                                  "first."));
        return;
    }

    const QString path = settings_path();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        m_controller->dialogs().warning(
            TITLE, QStringLiteral("The demodulator was not started: the settings folder %1 "
                                  "cannot be created.")
                       .arg(QFileInfo(path).absolutePath()));
        return;
    }
    // Without the saved configuration the settings could not come back after the run; the
    // controller has told the operator why.
    if (!m_controller->save_settings(path))
        return;

    m_running = true;
    m_controller->analyzer_lent = true;
    m_address = connector->address();
    const SpecAStatePtr state = m_controller->state();
    connector->close();
    if (QWidget* window = main_window())
        window->setEnabled(false);

    auto* control = new DemodControl(
        m_controller, [this] { give_back(); }, state, m_address, m_factory, this);
    if (control->started()) {
        m_control = control;
        return;
    }
    const QString error = control->error();
    control->deleteLater();
    give_back();
    m_controller->dialogs().warning(
        TITLE, QStringLiteral("The demodulator could not be started (%1). The analyzer is "
                              "connected to this window again.")
                   .arg(error));
}

void DemodHandover::give_back() {
    if (m_control) {
        // Called from the control's own slot: it goes once that slot has returned.
        m_control->deleteLater();
        m_control.clear();
    }
    if (QWidget* window = main_window())
        window->setEnabled(true);
    emit handing_back();
    QPointer<DemodHandover> self(this);
    m_controller->connector()->open(
        m_address, [self](DeviceConnector::Outcome outcome, const QString&) {
            if (!self)
                return;
            switch (outcome) {
            case DeviceConnector::Outcome::Attached:
                self->restore_when_attached();
                return;
            case DeviceConnector::Outcome::Retrying:
                // The analyzer went away during the run: the reconnector brings it back, with
                // what was in force before the run; the file then goes on top as usual.
                self->m_attach_watch = connect(self->m_controller->connector()->reconnector(),
                                               &Reconnector::restored, self, [self] {
                                                   disconnect(self->m_attach_watch);
                                                   self->restore();
                                               });
                return;
            case DeviceConnector::Outcome::Failed:
                // The window has reported the failure; the saved file stays for a later load.
                self->finish(false);
                return;
            }
        });
}

void DemodHandover::restore_when_attached() {
    NRX* handed = m_controller->connector()->device().get();
    if (m_controller->dut() == handed) {
        restore();
        return;
    }
    // The connector has handed the analyzer over, the controller has not attached it yet.
    m_attach_watch = connect(m_controller, &SpecAController::device_change, this, [this](NRX* dut) {
        if (dut != m_controller->connector()->device().get())
            return;
        disconnect(m_attach_watch);
        // After the attachment's own broadcasts have finished.
        QTimer::singleShot(0, this, &DemodHandover::restore);
    });
}

void DemodHandover::restore() {
    const QString path = settings_path();
    if (QFileInfo::exists(path)) {
        // The ordinary load: the data source follows the attached analyzer, so the live analyzer
        // stays live.
        m_controller->load_settings(path);
        if (!QFile::remove(path))
            qCWarning(lcDemod).noquote() << "could not remove" << path;
    }
    finish(true);
}

void DemodHandover::finish(bool ok) {
    m_running = false;
    m_controller->analyzer_lent = false;
    console::notice(ok ? QStringLiteral("DEMODULATION RUN ENDED, SETTINGS RESTORED")
                       : QStringLiteral("DEMODULATION RUN ENDED WITHOUT THE ANALYZER"));
    emit restored(ok);
}

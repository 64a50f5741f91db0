#include "tools/demod_handover.h"

#include "core/console.h"
#include "core/controller.h"
#include "device/nrx.h"
#include "window/main_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcDemod)

const QString DemodHandover::SETTINGS_NAME = QStringLiteral("demodulating");

namespace {
const QString TITLE = QStringLiteral("Demodulate");
} // namespace

DemodHandover::DemodHandover(SpecAController* controller, QObject* parent)
    : QObject(parent), m_controller(controller) {
    setObjectName("demod_handover");
}

DemodHandover::~DemodHandover() {
    // A demodulator still open goes with its column; the analyzer is not taken back any more.
    delete m_control.data();
}

MainWindow* DemodHandover::main_window() const {
    return qobject_cast<MainWindow*>(m_controller->mainwindow);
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
    MainWindow* window = main_window();
    const NRX* dut = m_controller->dut();
    // Only a live analyzer can be lent, and only one this window can connect to again.
    if (!window || m_controller->playing_from_file || !dut || dut->is_bare() ||
        !dut->is_connected() || window->device_address().isEmpty()) {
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
    m_address = window->device_address();
    const SpecAStatePtr state = m_controller->state();
    window->close_device();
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
    MainWindow* window = main_window();
    if (!window) {
        finish(false);
        return;
    }
    window->setEnabled(true);
    emit handing_back();
    m_connection_watch =
        connect(window, &MainWindow::connection_finished, this, &DemodHandover::reconnected);
    window->open_device(m_address, true);
}

void DemodHandover::reconnected(bool ok) {
    disconnect(m_connection_watch);
    MainWindow* window = main_window();
    if (!ok || !window) {
        // The window has reported the failure; the saved file stays for a later load.
        finish(false);
        return;
    }
    if (m_controller->dut() == window->dut()) {
        restore();
        return;
    }
    // The window has handed the analyzer over, the controller has not attached it yet.
    m_attach_watch = connect(m_controller, &SpecAController::device_change, this, [this](NRX* dut) {
        MainWindow* w = main_window();
        if (!w || dut != w->dut())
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

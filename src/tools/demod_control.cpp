/*
 * Collects the analyzer's settings, has a factory build the demodulator window from them and
 * watches that window until it ends. Both end signals of the window are queued into closing(),
 * which joins the idle thread and then runs the callback. After a failed start no signal is
 * connected and no thread runs, so callers have to look at started() and error().
 */
#include "tools/demod_control.h"

#include "core/console.h"
#include "core/controller.h"
#include "dmd_gui.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWidget>

#include <exception>
#include <utility>

// demod_handover.cpp declares this category and logs through it, so the definition must stay in
// exactly one source file.
Q_LOGGING_CATEGORY(lcDemod, "vantra.demod")

DemodWindow DemodControl::open_demodulator(const DemodArguments& a) {
    auto* ui = new demod::UI(a.app, a.address, a.center_hz, a.attenuation_db, a.rf_gain,
                             a.fshift_hz, a.pll_reference, a.recordings_folder, a.settings_folder);
    return {ui, ui->getsignals()};
}

DemodArguments DemodControl::arguments(const SpecAController* controller,
                                       const SpecAStatePtr& state, const QString& address) {
    DemodArguments a;
    a.app = qobject_cast<QApplication*>(controller->app);
    if (!a.app)
        a.app = qobject_cast<QApplication*>(QCoreApplication::instance());
    a.address = address;
    // Without a state the numbers stay 0 and the strings empty; the two folders are filled in
    // either way.
    if (state) {
        a.center_hz = state->center();
        a.attenuation_db = state->device_setting(QStringLiteral("attenuator")).toDouble();
        a.rf_gain = state->device_setting(QStringLiteral("psfm_gain")).toString();
        a.fshift_hz = state->fshift();
        a.pll_reference = state->device_setting(QStringLiteral("pll_reference")).toString();
    }
    a.recordings_folder = controller->default_recordings_directory;
    a.settings_folder = controller->get_default_settings_directory();
    return a;
}

DemodControl::DemodControl(SpecAController* controller, std::function<void()> closing_callback,
                           const SpecAStatePtr& state, const QString& address, DemodFactory factory,
                           QObject* parent)
    : QThread(parent), m_controller(controller), m_closing_callback(std::move(closing_callback)),
      m_state(state) {
    setObjectName("demod_control");
    console::notice(QStringLiteral("STARTING DEMODULATOR FOR %1").arg(address));
    DemodWindow made;
    try {
        // An empty factory yields an empty DemodWindow and takes the same failure path below as
        // one that returns null pointers.
        made = factory ? factory(arguments(controller, state, address)) : DemodWindow{};
    } catch (const std::exception& e) {
        m_error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        m_error = QStringLiteral("unknown failure");
    }
    if (!made.window || !made.notifier) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the demodulator window could not be created");
        // A window without its notifier could never hand the analyzer back.
        if (made.window)
            made.window->deleteLater();
        qCWarning(lcDemod).noquote() << "demodulator not started:" << m_error;
        console::notice(QStringLiteral("DEMODULATOR DID NOT START"));
        return;
    }
    m_window = made.window;
    m_signals = made.notifier;
    console::notice(QStringLiteral("DEMODULATOR WINDOW OPEN"));
    // Queued: the end runs after the window's own close handling has returned.
    connect(m_signals.data(), &demod::DemodSignals::closing, this, &DemodControl::closing,
            Qt::QueuedConnection);
    // A window that goes away without saying so must still give the analyzer back.
    connect(m_window.data(), &QObject::destroyed, this, &DemodControl::closing,
            Qt::QueuedConnection);
    m_started = true;
    start();
    console::notice(QStringLiteral("DEMODULATOR RUNNING"));
}

DemodControl::~DemodControl() {
    // Set before the window is closed, so closing() returns early and the callback cannot run
    // during destruction.
    m_closed = true;
    if (m_window) {
        disconnect(m_window.data(), nullptr, this, nullptr);
        if (m_signals)
            disconnect(m_signals.data(), nullptr, this, nullptr);
        m_window->close();
        // close() may already have destroyed the window, which the QPointer then shows as null.
        // With WA_DeleteOnClose set, Qt does the deleting itself.
        if (m_window && !m_window->testAttribute(Qt::WA_DeleteOnClose))
            delete m_window.data();
    }
    // A QThread must not be destroyed while it runs. After closing() or a failed start it is not
    // running, and wait() returns at once.
    quit();
    wait();
}

void DemodControl::closing() {
    if (m_closed)
        return;
    // One window can send both closing and destroyed; the flag lets only the first of them
    // through.
    m_closed = true;
    quit();
    wait();
    console::notice(QStringLiteral("DEMODULATOR CLOSED"));
    if (m_closing_callback)
        m_closing_callback();
}

#pragma once
// DemodControl: starts the demodulator window with the analyzer's current settings and reports
// back once when that window closes. The window is made through a factory (the real demodulator
// by default; tests hand in one that fails), shows itself, drives the analyzer at the given
// address on its own and announces its end through its `closing` signal. The thread itself only
// idles in its event loop while the demodulator runs. Construct, use and destroy on the GUI thread;
// the end callback always runs there.

#include "core/state.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>

class QApplication;
class QWidget;
class SpecAController;
namespace demod {
class DemodSignals;
}

// The nine values the demodulator starts with. Frequencies in Hz, attenuation in dB.
struct DemodArguments {
    QApplication* app = nullptr;
    QString address;
    double center_hz = 0.0;
    double attenuation_db = 0.0;
    QString rf_gain;
    double fshift_hz = 0.0;
    QString pll_reference;
    QString recordings_folder;
    QString settings_folder;
};

// A started demodulator: its window and the object carrying its `closing` signal.
struct DemodWindow {
    QWidget* window = nullptr;
    demod::DemodSignals* notifier = nullptr;
};

// Makes the demodulator window; a null window or signal object, or an exception, means it could
// not be started.
using DemodFactory = std::function<DemodWindow(const DemodArguments& arguments)>;

class DemodControl : public QThread {
    Q_OBJECT
public:
    // The real demodulator.
    static DemodWindow open_demodulator(const DemodArguments& arguments);
    // The arguments for a run on the analyzer at `address` with the settings of `state`.
    static DemodArguments arguments(const SpecAController* controller, const SpecAStatePtr& state,
                                    const QString& address);

    // Starts the demodulator at once. closing_callback runs once, on the GUI thread, after the
    // demodulator window has closed (or was destroyed); it never runs when the start failed.
    DemodControl(SpecAController* controller, std::function<void()> closing_callback,
                 const SpecAStatePtr& state, const QString& address,
                 DemodFactory factory = &DemodControl::open_demodulator, QObject* parent = nullptr);
    // Closes a demodulator window that is still open (without running the callback) and joins
    // the thread.
    ~DemodControl() override;

    // The demodulator window is open (or was, until it closed).
    bool started() const { return m_started; }
    // Why the start failed; empty after a good start.
    QString error() const { return m_error; }
    QWidget* window() const { return m_window.data(); }

public slots:
    // The demodulator window has closed: ends the idle loop and runs the end callback.
    void closing();

private:
    SpecAController* m_controller;
    std::function<void()> m_closing_callback;
    SpecAStatePtr m_state;
    QPointer<QWidget> m_window;
    QPointer<demod::DemodSignals> m_signals;
    bool m_started = false;
    bool m_closed = false;
    QString m_error;
};

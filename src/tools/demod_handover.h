#pragma once
// DemodHandover: lends the analyzer to the demodulator and takes it back. Before the run it saves
// the whole configuration into "demodulating.config" in the settings folder, disconnects the
// analyzer through the controller's DeviceConnector, disables the window it sits in and starts a
// DemodControl. When the demodulator window closes (or could not be started) it enables the
// window, reconnects through the connector to the same address and, once that reconnection (or
// the automatic reconnection that takes over a failed one) has attached the analyzer, loads the
// saved configuration through the controller's ordinary settings load and removes the file.
// GUI thread only.

#include "tools/demod_control.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class SpecAController;

class DemodHandover : public QObject {
    Q_OBJECT
public:
    // Base name of the settings file that carries the configuration across the run.
    static const QString SETTINGS_NAME; // "demodulating"

    // The window that `parent` sits in is disabled while the demodulator has the analyzer.
    DemodHandover(SpecAController* controller, QWidget* parent);
    ~DemodHandover() override;

    // Starts a run (the "Demodulate" button). Does nothing while a run is under way.
    void start();
    // The demodulator the next run starts (tests make it fail or stand in for it).
    void set_factory(DemodFactory factory) { m_factory = std::move(factory); }
    // A run is under way: from the start until the configuration is back (or the reconnection
    // failed).
    bool running() const { return m_running; }
    DemodControl* control() const { return m_control.data(); }
    // The settings file of the run: the settings folder, SETTINGS_NAME and ".config".
    QString settings_path() const;

signals:
    // The demodulator has closed (or did not start): the main window is enabled again and its
    // reconnection is about to begin.
    void handing_back();
    // The configuration from before the run is back on the reconnected analyzer (true), or the
    // run ended without it (false: the reconnection failed).
    void restored(bool ok);

private:
    QWidget* main_window() const;
    // The demodulator has closed or did not start: the analyzer comes back to the main window.
    void give_back();
    // The attachment of the reconnected analyzer has finished its broadcasts: load the file.
    void restore_when_attached();
    void restore();
    void finish(bool ok);

    SpecAController* m_controller;
    DemodFactory m_factory = &DemodControl::open_demodulator;
    QPointer<DemodControl> m_control;
    QString m_address;
    bool m_running = false;
    QMetaObject::Connection m_attach_watch;
};

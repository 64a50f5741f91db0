#pragma once
// The whole window on the simulator with its remote-control port opened on loopback, as the port's
// tests drive it, and what they read from the error queue. GUI thread only.

#include "support/sim_window.h"

#include "remote/remote_server.h"

#include <QStringList>

// The window, and the port a script connects to once open_port() has held.
struct PortWindow : SimWindow {
    quint16 port = 0;

    // The operator's switch: the port on, on a free port; true once it listens.
    bool open_port() {
        controller()->apply_options({{"remote_port", qlonglong(0)}, {"remote_control", true}});
        if (!window->remote_server()->is_listening())
            return false;
        port = window->remote_server()->port();
        return true;
    }
    void close() {
        window.reset();
        sim.reset();
    }
};

// The codes of error-queue entries ("-113,\"Undefined header\"" gives "-113").
inline QStringList error_codes(const QStringList& errors) {
    QStringList out;
    for (const QString& e : errors)
        out << e.section(',', 0, 0);
    return out;
}

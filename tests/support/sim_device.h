#pragma once
// Test support: connects the device library to an in-process simulator the way the main window
// does (connect, load the flattening vectors, switch flattening on). GUI thread only.

#include "device/nrx.h"
#include "simulator.h"

#include <QString>
#include <QtTest>

#include <memory>

// Starts the simulator and returns a connected analyzer, or nullptr when any step fails or does
// not finish within timeout_ms.
inline std::shared_ptr<NRX> connect_to_simulator(NrxSimulator& sim, int timeout_ms,
                                                 bool flattening = true) {
    if (!sim.start())
        return nullptr;
    auto dev = std::make_shared<NRX>();
    bool connected = false;
    dev->connect(
        sim.address(), [&] { connected = true; }, [](const QString&) {});
    if (!QTest::qWaitFor([&] { return connected; }, timeout_ms))
        return nullptr;
    if (!flattening)
        return dev;
    bool loaded = false;
    dev->configure_flattening([&] { loaded = true; });
    if (!QTest::qWaitFor([&] { return loaded; }, timeout_ms))
        return nullptr;
    dev->flattening_enabled(true);
    return dev;
}

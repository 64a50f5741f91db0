#pragma once
// Test support: the whole main window connected to an in-process simulator, as a user starts it,
// with the dialogs stand-in in place of real dialogs. GUI thread only.

#include "support/fake_dialogs.h"

#include "core/controller.h"
#include "displays/plot_widget.h"
#include "simulator.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QApplication>
#include <QSignalSpy>
#include <QString>

#include <memory>

// Members in this order so that the window, which calls the dialogs and talks to the simulator,
// goes first.
struct SimWindow {
    std::unique_ptr<NrxSimulator> sim;
    FakeDialogs dialogs;
    std::unique_ptr<MainWindow> window;

    // Starts the simulator and the window on it; true once the window reports its connection
    // made within timeout_ms. Otherwise false, with the reason in *error when given.
    bool start(const SimulatorOptions& options, int timeout_ms, QString* error = nullptr) {
        QString reason;
        sim = std::make_unique<NrxSimulator>(options);
        if (!sim->start(&reason)) {
            if (error)
                *error = QStringLiteral("the simulator did not start: ") + reason;
            return false;
        }
        window = std::make_unique<MainWindow>(sim->address(), QString(), false, false, qApp);
        window->set_dialogs(&dialogs);
        QSignalSpy finished(window.get(), &MainWindow::connection_finished);
        if (!finished.wait(timeout_ms)) {
            if (error)
                *error = QStringLiteral("the window did not finish connecting");
            return false;
        }
        if (!finished.first().first().toBool()) {
            if (error)
                *error = QStringLiteral("the window's connection failed");
            return false;
        }
        return true;
    }

    SpecAController* controller() const { return window->controller(); }
    Plot* plot() const { return window->main_panel()->plot(); }
};

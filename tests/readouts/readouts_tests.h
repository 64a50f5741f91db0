#pragma once
// The read-outs area: the status bar, the cursor panel and what the mouse does on the spectrum
// plot (marker selection and placement by click, annotations). Each class registers itself with
// REGISTER_TEST; they share the bench below.

#include "support/fake_dialogs.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "core/types/group.h"
#include "displays/cursor_widget.h"
#include "displays/plot_widget.h"
#include "displays/status_bar.h"
#include "widgets/plot_window_widget.h"

#include <qcustomplot.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// A controller without an analyzer, the spectrum plot, the cursor panel and the status bar in
// one shown window, the way the main panel stacks them.
struct ReadoutBench {
    ReadoutBench()
        : controller(std::make_unique<SpecAController>(nullptr, nullptr)),
          window(std::make_unique<QWidget>()) {
        controller->set_dialogs(&dialogs);
        plot = new Plot(controller.get(), window.get());
        cursors = new CursorWidget(controller.get(), window.get());
        status = new StatusBar(controller.get(), window.get());
        auto* column = new QVBoxLayout(window.get());
        column->addWidget(cursors);
        column->addWidget(status);
        column->addWidget(plot->spectral_window(), 1);
        window->resize(1600, 900);
    }
    ~ReadoutBench() {
        window.reset();
        controller->set_dialogs(nullptr);
    }

    // A window of 2.40 to 2.50 GHz, -100..0 dBm on screen, trace 0 active.
    void go_live() {
        controller->apply_options({{QStringLiteral("iq_plots"), false}});
        controller->apply_settings({{QStringLiteral("center"), values::real(2.45e9)},
                                    {QStringLiteral("span"), values::real(1e8)},
                                    {QStringLiteral("fstart"), values::real(2.4e9)},
                                    {QStringLiteral("fstop"), values::real(2.5e9)}});
        controller->apply_app_options({{QStringLiteral("selected_trace_tab"), values::whole(0)}});
        window->show();
        plot->center_view(2.4e9, 2.5e9);
        controller->apply_plot_options({{QStringLiteral("ref_level"), values::real(0.0)}});
        plot->spectral_plot()->replot();
    }
    // One capture of n bins over the window, every bin at `level` dBm.
    void capture_flat(double level, int n = 1001) {
        QVector<double> freq(n);
        for (int i = 0; i < n; ++i)
            freq[i] = 2.4e9 + 1e8 * i / (n - 1);
        emit controller->capture_receive(controller->state(), freq, nullptr,
                                         QVector<double>(n, level), nullptr, QVariant());
        plot->spectral_plot()->replot();
    }
    QPointF pixel(double freq, double power) const {
        const QCustomPlot* p = plot->spectral_plot();
        return {p->xAxis->coordToPixel(freq), p->yAxis->coordToPixel(power)};
    }
    // Plot coordinates one pixel wide and high here, for comparing positions.
    QPointF one_pixel() const {
        const QCustomPlot* p = plot->spectral_plot();
        return {std::abs(p->xAxis->pixelToCoord(1) - p->xAxis->pixelToCoord(0)),
                std::abs(p->yAxis->pixelToCoord(1) - p->yAxis->pixelToCoord(0))};
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton,
               Qt::MouseButtons held = Qt::NoButton) {
        QCustomPlot* p = plot->spectral_plot();
        QMouseEvent event(type, at, p->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(p, &event);
    }
    void move_to(QPointF at) { mouse(QEvent::MouseMove, at); }
    void click(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, at, button, button);
        mouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }
    QVariant plot_option(const char* key) const {
        return controller->plot_options().value(QLatin1String(key));
    }
    QVariant marker_option(int m, const char* key) const {
        return controller->marker_options().value(m).value(QLatin1String(key));
    }

    // The annotation question blocks as a modal dialog does.
    FakeDialogs dialogs{FakeDialogs::TextQuestion};
    std::unique_ptr<SpecAController> controller;
    std::unique_ptr<QWidget> window;
    Plot* plot = nullptr;
    CursorWidget* cursors = nullptr;
    StatusBar* status = nullptr;
};

/*
 * Builds a one-row grid with the logo in column 1 and, on a wide screen, a blank in column 0, then
 * connects four controller signals. The blank is decided once, in the constructor, from the
 * controller's screen_width, so the controller must be non-null and already hold that width. The
 * slots store what was last broadcast and touch neither the layout nor the logo.
 */
#include "widgets/logo_widget.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "widgets/gui_style.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

LogoWidget::LogoWidget(SpecAController* controller, QWidget* parent) : QWidget(parent) {
    setObjectName("logo_widget");
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    if (controller->screen_width > WIDE_SCREEN) {
        auto* blank = new QLabel();
        blank->setObjectName("logo_blank");
        blank->setMinimumWidth(BLANK_WIDTH);
        grid->addWidget(blank, 0, 0);
    }
    auto* logo = new QLabel();
    logo->setObjectName("logo");
    logo->setPixmap(QPixmap::fromImage(resource_image("solvane_icon.png")));
    logo->setScaledContents(true);
    grid->addWidget(logo, 0, 1);

    connect(controller, &SpecAController::device_change, this, &LogoWidget::device_changed);
    connect(controller, &SpecAController::state_change, this, &LogoWidget::state_changed);
    connect(controller, &SpecAController::plot_change, this, &LogoWidget::plot_changed);
    connect(controller, &SpecAController::app_change, this, &LogoWidget::app_changed);
}

void LogoWidget::device_changed(NRX* dut) {
    // With no device the pointer is cleared, so the properties of an earlier one do not linger.
    m_properties = dut ? dut->properties() : nullptr;
}

void LogoWidget::state_changed(const SpecAStatePtr& state, const QStringList&) {
    m_state = state;
}

void LogoWidget::plot_changed(const OptionMap& state, const QStringList&) {
    m_plot_options = state;
}

void LogoWidget::app_changed(const OptionMap& state, const QStringList&) {
    m_app_options = state;
}

#include "dmd_gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace demod {

UI::UI(QApplication* /*app*/, const QString& address, double center_hz, double /*attenuation_db*/,
       const QString& /*rf_gain*/, double /*fshift_hz*/, const QString& /*pll_reference*/,
       const QString& /*recordings_folder*/, const QString& /*settings_folder*/)
    : signals_(new DemodSignals(this)) {
    setObjectName(QStringLiteral("demod_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Demodulator"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(
        QStringLiteral("%1 at %2 MHz").arg(address).arg(center_hz / 1e6, 0, 'f', 6), this);
    layout->addWidget(label);
    show();
}

UI::~UI() = default;

void UI::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        closed_ = true;
        emit signals_->closing();
    }
    QWidget::closeEvent(event);
}

} // namespace demod

/*
 * Wraps a QLabel in a margin-free box and turns mouse input on it into option updates for the
 * controller. With a reference name set, a press sends that name and the widget's geometry; a
 * wheel step sends the direction as key and the name as value.
 */
#include "click_label.h"

#include "core/controller.h"
#include "widgets/colors.h"
#include "widgets/fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

QClickLabel::QClickLabel(SpecAController* controller, const QString& name,
                         const QString& reference_name, Qt::Alignment alignment,
                         std::optional<int> width, int height, const QColor& background_color,
                         QWidget* parent)
    : QWidget(parent), m_controller(controller), m_reference_name(reference_name),
      m_alignment(alignment), m_width(width), m_height(height),
      m_background_color(background_color), m_label(new QLabel(name, this)) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(m_label);
    m_label->setAlignment(alignment);
    m_label->setContentsMargins(0, 0, 0, 0);
    m_label->setStyleSheet(plot_label_style(background_color, WHITE_NUM));
}

void QClickLabel::setText(const QString& text) {
    m_label->setText(text);
}

QString QClickLabel::text() const {
    return m_label->text();
}

void QClickLabel::setTextColor(const QColor& color) {
    m_label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colors::css(color)));
}

void QClickLabel::mousePressEvent(QMouseEvent* event) {
    // Accepted before the name is tested, so the parent widget does not get the press even when
    // nothing is reported.
    event->accept();
    if (m_reference_name.isEmpty())
        return;
    // geometry() is relative to the parent widget, not to the screen.
    m_controller->apply_app_options({{QStringLiteral("app_click"), m_reference_name},
                                     {QStringLiteral("click_location"), geometry()}});
}

void QClickLabel::wheelEvent(QWheelEvent* event) {
    event->accept();
    const QString key =
        event->angleDelta().y() > 0 ? QStringLiteral("wheel_up") : QStringLiteral("wheel_down");
    // Unlike a click, a wheel step is reported without a reference name too; its value is then an
    // invalid QVariant.
    const QVariant name = m_reference_name.isEmpty() ? QVariant() : QVariant(m_reference_name);
    m_controller->apply_app_options({{key, name}});
}

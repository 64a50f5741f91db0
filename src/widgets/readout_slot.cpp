/*
 * Stands in for a label in a layout by forwarding its size hints and policy, and filters its
 * layout requests against a remembered snapshot, m_seen. The snapshot is taken at construction,
 * replaced when a request shows a difference, and taken again on each resize.
 */
#include "widgets/readout_slot.h"

#include <QEvent>
#include <QResizeEvent>

ReadoutSlot::ReadoutSlot(QWidget* label, QWidget* parent) : QWidget(parent), m_content(label) {
    setObjectName(label->objectName() + QStringLiteral("_slot"));
    label->setParent(this);
    label->move(0, 0);
    setSizePolicy(label->sizePolicy());
    label->installEventFilter(this);
    m_seen = seen();
}

QSize ReadoutSlot::sizeHint() const {
    return m_content->sizeHint();
}

QSize ReadoutSlot::minimumSizeHint() const {
    return m_content->minimumSizeHint();
}

bool ReadoutSlot::hasHeightForWidth() const {
    return m_content->hasHeightForWidth();
}

int ReadoutSlot::heightForWidth(int width) const {
    return m_content->heightForWidth(width);
}

ReadoutSlot::Seen ReadoutSlot::seen() const {
    Seen s;
    s.hint = m_content->sizeHint();
    s.minimum = m_content->minimumSizeHint();
    // A layout takes no width (or height) from a label that ignores its hint there.
    const QSizePolicy policy = m_content->sizePolicy();
    if (policy.horizontalPolicy() == QSizePolicy::Ignored) {
        s.hint.setWidth(0);
        s.minimum.setWidth(0);
    }
    if (policy.verticalPolicy() == QSizePolicy::Ignored) {
        s.hint.setHeight(0);
        s.minimum.setHeight(0);
    }
    if (m_content->hasHeightForWidth())
        s.height_for_width = m_content->heightForWidth(width());
    return s;
}

bool ReadoutSlot::event(QEvent* event) {
    // The label's request for a layout pass (the slot has no layout, so it arrives as an event).
    if (event->type() == QEvent::LayoutRequest) {
        // The policy is copied first because the outer layout reads the slot's, not the label's.
        if (sizePolicy() != m_content->sizePolicy())
            setSizePolicy(m_content->sizePolicy());
        const Seen now = seen();
        if (!(now == m_seen)) {
            m_seen = now;
            updateGeometry();
        }
        // Consumes the request even when nothing changed, which is what ends the pass here.
        return true;
    }
    return QWidget::event(event);
}

bool ReadoutSlot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content) {
        // These events report the label's own hide and show, not those caused by an ancestor, so
        // hiding the slot does not feed back.
        if (event->type() == QEvent::HideToParent)
            hide();
        else if (event->type() == QEvent::ShowToParent)
            show();
    }
    return QWidget::eventFilter(watched, event);
}

void ReadoutSlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_content->setGeometry(rect());
    // The height for width depends on the new width; an old snapshot would make the next text look
    // like a change.
    m_seen = seen();
}

/*
 * Draws the operator's lines and labels on a plot layer of their own. One label is current at a
 * time: follow_mouse() moves it, and the second click() pins it, draws the line and puts a fresh
 * label in its place. The pinned label later gets its text through label_entered(). The plot owns
 * the items, while the lists here keep plain pointers to them, so removal has to update both.
 */
#include "displays/annotation.h"

#include "widgets/colors.h"
#include "widgets/fonts.h"

#include <qcustomplot.h>

namespace {

// Above every trace, cursor and marker: a note is what the operator put there last.
const QString ANNOTATION_LAYER = QStringLiteral("annotations");
constexpr int LINE_WIDTH = 2;

// Creates the layer on first use, above "markers" if the plot has that layer, otherwise above
// "main"; later calls find the existing one.
QCPLayer* annotation_layer(QCustomPlot* plot) {
    if (QCPLayer* layer = plot->layer(ANNOTATION_LAYER))
        return layer;
    QCPLayer* below = plot->layer(QStringLiteral("markers"));
    if (!below)
        below = plot->layer(QStringLiteral("main"));
    plot->addLayer(ANNOTATION_LAYER, below, QCustomPlot::limAbove);
    return plot->layer(ANNOTATION_LAYER);
}

} // namespace

Annotations::Annotations(QCustomPlot* plot, const QColor& color, QObject* parent)
    : QObject(parent), m_plot(plot), m_color(color) {
    annotation_layer(plot);
    m_current = make_label();
}

// The new label starts empty and hidden, and goes to the end of m_labels. Callers assign the
// result to m_current, which keeps the current label last in the list.
QCPItemText* Annotations::make_label() {
    auto* label = new QCPItemText(m_plot);
    label->setLayer(annotation_layer(m_plot));
    label->setFont(MOUSE_LABEL_FONT());
    label->setColor(WHITE_NUM);
    label->setBrush(m_color);
    label->setPen(Qt::NoPen);
    label->setPadding(QMargins(4, 2, 4, 2));
    label->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
    label->setTextAlignment(Qt::AlignLeft);
    label->setSelectable(false);
    label->setClipToAxisRect(true);
    label->setText(QString());
    label->setVisible(false);
    m_labels.append(label);
    m_current_text.clear();
    return label;
}

void Annotations::refresh_visibility(QCPItemText* label) {
    label->setVisible(!label->text().trimmed().isEmpty());
}

// Without a text the label only moves and keeps what it showed before.
void Annotations::follow_mouse(const QPointF& pos, const std::optional<QString>& text) {
    m_current->position->setCoords(pos);
    if (text) {
        m_current_text = *text;
        m_current->setText(*text);
    }
    refresh_visibility(m_current);
    // Queued replots merge, so a burst of mouse moves does not draw the plot once per event.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

QCPItemText* Annotations::click(const QPointF& pos) {
    if (!m_first_point) {
        m_first_point = pos;
        return nullptr;
    }
    auto* line = new QCPItemLine(m_plot);
    line->setLayer(annotation_layer(m_plot));
    QColor pen_color = m_color;
    // The line is opaque even when the annotation colour, used as label fill, is translucent.
    pen_color.setAlpha(255);
    line->setPen(QPen(pen_color, LINE_WIDTH));
    line->setSelectable(false);
    line->setClipToAxisRect(true);
    line->start->setCoords(pos);
    line->end->setCoords(*m_first_point);
    m_lines.append(line);
    m_first_point.reset();

    QCPItemText* finished = m_current;
    finished->position->setCoords(pos);
    refresh_visibility(finished);
    // From here follow_mouse() moves the new label, so the finished one stays at the click.
    m_current = make_label();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    return finished;
}

void Annotations::label_entered(QCPItemText* label, const std::optional<QString>& text) {
    // A right click may have removed the label while the operator was typing.
    if (!label || !m_labels.contains(label) || !text || text->isEmpty())
        return;
    // The entry goes below what the label already shows: "A" and "note" give "A", a line break,
    // then "note", with padding spaces.
    label->setText(QStringLiteral("%1 \n %2 ").arg(label->text(), *text));
    refresh_visibility(label);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void Annotations::clear() {
    for (QCPItemText* label : std::as_const(m_labels))
        m_plot->removeItem(label);
    for (QCPItemLine* line : std::as_const(m_lines))
        m_plot->removeItem(line);
    // removeItem() has deleted the items, so the lists must be emptied before make_label() appends
    // the new label; clearing later would lose it.
    m_labels.clear();
    m_lines.clear();
    m_first_point.reset();
    m_current = make_label();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// Finished labels and lines keep their old colour. A first point already set also stays, so its
// line is drawn in the new one.
void Annotations::set_color(const QColor& color) {
    m_color = color;
    m_current->setVisible(false);
    m_current = make_label();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

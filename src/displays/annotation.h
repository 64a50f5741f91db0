#pragma once
// Annotations: the operator's notes on the spectrum plot. Two clicks draw a straight line between
// them; the label that then gets the operator's text stands at the second click, anchored at its
// lower right corner (white bold text on the annotation colour). While capture is paused a label
// follows the mouse with its position. Positions are plot coordinates (Hz, dBm). GUI thread only.

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <optional>

class QCustomPlot;
class QCPItemLine;
class QCPItemText;

class Annotations : public QObject {
    Q_OBJECT
public:
    Annotations(QCustomPlot* plot, const QColor& color, QObject* parent = nullptr);

    // The label that follows the mouse and takes the next text.
    QCPItemText* current_label() const { return m_current; }
    QString current_text() const { return m_current_text; }
    // Every label made so far, the current one last; every line drawn so far.
    const QList<QCPItemText*>& plot_labels() const { return m_labels; }
    const QList<QCPItemLine*>& mouse_lines() const { return m_lines; }
    bool waiting_for_second_point() const { return m_first_point.has_value(); }

    // Places the current label at pos; with a text (capture paused) it shows it there.
    void follow_mouse(const QPointF& pos, const std::optional<QString>& text);
    // A left or middle click at pos. The first takes the first point; the second draws the line
    // and returns the label that is to take the operator's text, placed at pos (a fresh current
    // label follows). Otherwise nullptr.
    QCPItemText* click(const QPointF& pos);
    // The operator's text for a label that click() returned; nothing (cancelled) or an empty text
    // leaves the label as it is.
    void label_entered(QCPItemText* label, const std::optional<QString>& text);
    // Removes every label and line and starts over with a fresh label at the first point.
    void clear();
    // A fresh current label in this fill colour; the old one is hidden.
    void set_color(const QColor& color);

private:
    QCPItemText* make_label();
    void refresh_visibility(QCPItemText* label);

    QCustomPlot* m_plot;
    QColor m_color;
    QCPItemText* m_current = nullptr;
    QString m_current_text;
    QList<QCPItemText*> m_labels;
    QList<QCPItemLine*> m_lines;
    std::optional<QPointF> m_first_point;
};

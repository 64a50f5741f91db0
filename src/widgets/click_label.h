#pragma once
// A read-out label of the plot frames and the status bar: text in white on a coloured background
// that reports a click (and a wheel step) on it to the controller by its reference name.
// GUI thread only.

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class SpecAController;

class QClickLabel : public QWidget {
    Q_OBJECT
public:
    // width and height are kept for the callers and not used for layout. An empty
    // reference_name makes a click report nothing.
    QClickLabel(SpecAController* controller, const QString& name,
                const QString& reference_name = QString(),
                Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
                std::optional<int> width = std::nullopt, int height = 40,
                const QColor& background_color = QColor(0, 0, 0), QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    // Replaces the label's style by this text colour alone.
    void setTextColor(const QColor& color);
    void set_reference_name(const QString& name) { m_reference_name = name; }
    QString reference_name() const { return m_reference_name; }
    QLabel* label() const { return m_label; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    SpecAController* m_controller;
    QString m_reference_name;
    Qt::Alignment m_alignment;
    std::optional<int> m_width;
    int m_height;
    QColor m_background_color;
    QLabel* m_label;
};

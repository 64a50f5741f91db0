#pragma once
// ReadoutSlot: the place of a read-out label in a layout whose width the layout gives (so the
// label cannot have a fixed size) and whose text changes with every capture. A new text makes a
// label ask its parent's layout for a pass, which runs up through every layout to the window's;
// in the slot the request stops here and goes on only when what the layout sees of the label
// changed (its size hint, its minimum, or its height at the present width, as when its text wraps
// onto another line). The label fills the slot and keeps its own object name, style and size
// policy; hiding the label hides the slot. GUI thread only.

#include <QSize>
#include <QWidget>

class ReadoutSlot : public QWidget {
    Q_OBJECT
public:
    // Takes `label` as its child.
    explicit ReadoutSlot(QWidget* label, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Seen {
        QSize hint, minimum;
        int height_for_width = -1;
        bool operator==(const Seen& o) const {
            return hint == o.hint && minimum == o.minimum && height_for_width == o.height_for_width;
        }
    };
    Seen seen() const;

    QWidget* m_content;
    Seen m_seen;
};

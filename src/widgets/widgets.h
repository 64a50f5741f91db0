#pragma once
// The widget kit every panel is built from: input widgets that can be written quietly (signals
// blocked, so showing a broadcast never produces a new request) and locked to a fixed value while
// a recording plays, spin boxes that apply every arrow or wheel step at once, and plain buttons.
// The controller-aware pieces (selector rows, read-out label, plot frame) live in
// selector_buttons.h, click_label.h and plot_window_widget.h. GUI thread only.

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QValidator>
#include <QVector>

#include <array>
#include <cmath>
#include <optional>

// Minimum height of the save panel's file-name edits, pixels.
inline constexpr int CONTROL_HEIGHT = 25;
// Minimum width of the save panel's folder button, pixels.
inline constexpr int FOLDER_BUTTON_WIDTH = 30;
// Wheel steps of the span box in Hz: the 1-2-5 series from 50 kHz to 500 GHz.
extern const std::array<double, 22> BW_STEPS;
// Wheel steps of the RBW box in Hz: the 1-3 series from 1 Hz to 1 MHz.
extern const std::array<double, 13> RBW_STEPS;

// Editable combo box whose entry cannot be typed over: the current entry shows right-aligned.
class QComboBoxPlayback : public QComboBox {
    Q_OBJECT
public:
    // width is accepted for the panels' convenience and not used.
    explicit QComboBoxPlayback(int width = 0, QWidget* parent = nullptr);

    // Replaces the entries (when items is given) and selects select_item, quietly. Without items,
    // selects the first entry whose text is select_item (no match: nothing changes). With items
    // but no select_item, the current text stays selected when it is still listed, else the first
    // entry is. A seperator index above 0 inserts a separator, the seperator_text entry and a
    // second separator at that index.
    void quiet_update(const std::optional<QStringList>& items,
                      const std::optional<QString>& select_item = std::nullopt, int seperator = 0,
                      const QString& seperator_text = QString());
    // Replaces the entries by one 50 x 50 colour square per (name, colour), quietly. When a name
    // is the decimal text of select_item, the entry at position select_item becomes current.
    void quiet_update_pixel(const QVector<QColor>& colors, const QStringList& names,
                            int select_item = 0);
    // Shows value as the only entry and locks the box.
    void playback_value(const QString& value);

protected:
    // A click on the shown entry opens the list, as on the arrow: the read-only entry has
    // nothing else to do with a click.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Check box whose clicked notification carries no argument. The colour is kept for the panels.
class QCheckBoxWidget : public QCheckBox {
    Q_OBJECT
public:
    explicit QCheckBoxWidget(const QString& name = QString(), const QColor& color = QColor(),
                             QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    void quiet_update(bool value);
    // Shows value and locks the box.
    void playback_value(bool value);

signals:
    void clicked();

private:
    QColor m_color;
};

// Integer spin box, right-aligned; every arrow or wheel step finishes the edit. A number typed
// beyond the range is kept while typing and clamped into the range when the edit is committed.
class QSpinBoxPlayback : public QSpinBox {
    Q_OBJECT
public:
    explicit QSpinBoxPlayback(const QString& suffix = QString(), QWidget* parent = nullptr);

    // Sets what is given, in the order minimum, maximum, value, quietly.
    void quiet_update(std::optional<int> minimum, std::optional<int> maximum = std::nullopt,
                      std::optional<int> value = std::nullopt);
    // Shows value as the only possible value and locks the box.
    void playback_value(int value);
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

// Double spin box, right-aligned; every arrow or wheel step finishes the edit. A number typed
// beyond the range (or with more decimals than shown) is kept while typing and clamped into the
// range (and rounded) when the edit is committed.
class QDoubleSpinBoxPlayback : public QDoubleSpinBox {
    Q_OBJECT
public:
    // decimal < 0 keeps Qt's default; width is accepted and not used.
    explicit QDoubleSpinBoxPlayback(const QString& suffix = QString(), int decimal = -1,
                                    int width = 0, QWidget* parent = nullptr);

    // Sets what is given, in the order minimum, maximum, value, quietly.
    void quiet_update(std::optional<double> minimum, std::optional<double> maximum = std::nullopt,
                      std::optional<double> value = std::nullopt);
    // Shows value as the only possible value and locks the box.
    void playback_value(double value);
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

// Span box, value in MHz: the wheel walks the BW_STEPS series.
class QBWSpinBox : public QDoubleSpinBoxPlayback {
    Q_OBJECT
public:
    explicit QBWSpinBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// Resolution-bandwidth box, value in kHz: the wheel walks the RBW_STEPS series.
class QRBWSpinBox : public QDoubleSpinBoxPlayback {
    Q_OBJECT
public:
    explicit QRBWSpinBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// Video-bandwidth ratio box (1 to 100), left-aligned: each wheel step adds or takes one and
// finishes the edit, even at a limit. Typing and stepping behave as in QSpinBoxPlayback.
class QVBWRatioSpinBox : public QSpinBoxPlayback {
    Q_OBJECT
public:
    explicit QVBWRatioSpinBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// Push button with an optional bold font; width is accepted and not used.
class QButtonWFont : public QPushButton {
    Q_OBJECT
public:
    explicit QButtonWFont(const QString& text = QString(), int width = 0,
                          std::optional<bool> bold = std::nullopt, QWidget* parent = nullptr);
};

// Push button with a short text, the long text as tool tip and an optional icon file.
class QExpandingPush : public QPushButton {
    Q_OBJECT
public:
    QExpandingPush(const QString& small_text, const QString& large_text,
                   const QString& icon = QString(), QWidget* parent = nullptr);

    QString small_text() const { return m_small_text; }
    QString large_text() const { return m_large_text; }
    QString icon_path() const { return m_icon; }

private:
    QString m_small_text;
    QString m_large_text;
    QString m_icon;
};

namespace typed_entry {
// The number a spin box's text stands for once its prefix, suffix and blanks are taken off, read
// in the box's locale (or the C locale); nullopt when the text is no finite number.
std::optional<double> number(QString text, const QString& prefix, const QString& suffix,
                             const QLocale& locale);
} // namespace typed_entry

namespace bw_steps {
// The step a wheel notch leads to from current (both in Hz): the first step strictly above (up)
// or the last strictly below (down); nullopt when there is none. current is first rounded to a
// thousandth of a hertz so that a value read back from a box in MHz or kHz (0.1 MHz becomes
// 100000.00000000001 Hz) still equals its step.
template <std::size_t N>
std::optional<double> next(const std::array<double, N>& steps, double current, bool up) {
    const double hz = std::round(current * 1000.0) / 1000.0;
    if (up) {
        for (double step : steps)
            if (step > hz)
                return step;
        return std::nullopt;
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (*it < hz)
            return *it;
    return std::nullopt;
}
} // namespace bw_steps

// The rest of the kit, so that a panel needs this one header.
#include "widgets/click_label.h"
#include "widgets/gradient_editor.h"
#include "widgets/plot_window_widget.h"
#include "widgets/selector_buttons.h"

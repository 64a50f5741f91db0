/*
 * Implements the panels' input controls so that values set by the program and edits made by the
 * user stay apart. The quiet_update methods block the control's signals while they write, so a
 * broadcast shown in a panel does not come back as a user's change; playback_value shows one fixed
 * value and disables the control. Steps and wheel turns do the reverse and emit editingFinished,
 * so they reach listeners like a typed entry. The number boxes share two helpers: validate uses
 * keep_numbers to let an out-of-range number be typed, and fixup uses clamped_text to bring it
 * into range on commit.
 */
#include "widgets.h"

#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>

// In Hz and ascending; QBWSpinBox works in MHz and converts on the way in and out.
const std::array<double, 22> BW_STEPS{50e3, 100e3, 200e3, 500e3, 1e6,   2e6,  5e6, 10e6,
                                      20e6, 50e6,  100e6, 200e6, 500e6, 1e9,  2e9, 5e9,
                                      10e9, 20e9,  50e9,  100e9, 200e9, 500e9};

// Also in Hz and ascending, but QRBWSpinBox works in kHz.
const std::array<double, 13> RBW_STEPS{1,   3,    10,   30,    100,   300, 1e3,
                                       3e3, 10e3, 30e3, 100e3, 300e3, 1e6};

// Reads what stands in a box, with or without its prefix and suffix: "12.5 MHz" with the suffix "
// MHz" gives 12.5. Empty text, or a unit alone, gives nullopt.
std::optional<double> typed_entry::number(QString text, const QString& prefix,
                                          const QString& suffix, const QLocale& locale) {
    if (!prefix.isEmpty() && text.startsWith(prefix))
        text.remove(0, prefix.size());
    if (!suffix.isEmpty() && text.endsWith(suffix))
        text.chop(suffix.size());
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    double v = locale.toDouble(text, &ok);
    // Text the box's own locale refuses gets a second reading with a point as the decimal sign.
    if (!ok)
        v = QLocale::c().toDouble(text, &ok);
    // Words such as "inf" and "nan" can be converted without an error, so finiteness is checked
    // separately.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

namespace {

// Qt's spin boxes refuse the keystroke that takes a number past the range (9000 typed into a
// field that ends at 8000 becomes 900). A number is kept as unfinished input instead, so that
// committing it clamps it.
template <class Box>
QValidator::State keep_numbers(const Box* box, QValidator::State state, const QString& input) {
    if (state != QValidator::Invalid)
        return state;
    return typed_entry::number(input, box->prefix(), box->suffix(), box->locale())
               ? QValidator::Intermediate
               : QValidator::Invalid;
}

// The text of the nearest value in range, rounded as the box shows it, or nullopt when the input
// is no number. to_text and from_text are the box's own conversions (protected in QSpinBox).
template <class Box, class ToText, class FromText>
std::optional<QString> clamped_text(const Box* box, const QString& input, ToText to_text,
                                    FromText from_text) {
    // In a box from 0 to 10 with two decimals, 3.14159 becomes "3.14" and 12 becomes "10.00", with
    // prefix and suffix added back at the end.
    const auto v = typed_entry::number(input, box->prefix(), box->suffix(), box->locale());
    if (!v)
        return std::nullopt;
    const double lo = box->minimum(), hi = box->maximum();
    // Rounded to what the box shows, then clamped again, so the text always lies in range.
    const double shown = std::clamp(double(from_text(to_text(std::clamp(*v, lo, hi)))), lo, hi);
    return box->prefix() + to_text(shown) + box->suffix();
}

} // namespace

// ---------------------------------------------------------------------------------------------

QComboBoxPlayback::QComboBoxPlayback(int /*width*/, QWidget* parent) : QComboBox(parent) {
    // Must come first: a combo box has a line edit to align and filter only while it is editable.
    setEditable(true);
    lineEdit()->setReadOnly(true);
    lineEdit()->setAlignment(Qt::AlignRight);
    // A read-only line edit never inserts, but say so: the list is the panel's alone.
    setInsertPolicy(QComboBox::NoInsert);
    // The line edit covers the box and takes the clicks on its text, so the filter is what opens
    // the list from there.
    lineEdit()->installEventFilter(this);
}

bool QComboBoxPlayback::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && isEnabled()) {
        showPopup();
        // The press is used up here; when the box is disabled it falls through to the base class
        // instead.
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}

// With only select_item, the entry is selected if it is in the list, and otherwise the selection
// stays. With items, the list is replaced and the wanted text, or else the one shown before, is
// selected again if the new list has it; failing that, Qt leaves the first entry current.
void QComboBoxPlayback::quiet_update(const std::optional<QStringList>& items,
                                     const std::optional<QString>& select_item, int seperator,
                                     const QString& seperator_text) {
    if (!items && !select_item)
        return;
    const QSignalBlocker blocker(this);
    if (!items) {
        const int index = findText(*select_item, Qt::MatchExactly);
        if (index >= 0)
            setCurrentIndex(index);
        return;
    }
    // Read before clear(), which would empty the current text.
    const QString selected = select_item ? *select_item : currentText();
    clear();
    addItems(*items);
    const int index = findText(selected, Qt::MatchExactly);
    if (index >= 0)
        setCurrentIndex(index);
    // Each insertion shifts the later entries, hence the growing positions. With 2, the separators
    // land at 2 and 4, the text at 3, and the former entry 2 moves to 5. The selection made above
    // moves with its entry.
    if (seperator > 0) {
        insertSeparator(seperator);
        insertItem(seperator + 1, seperator_text);
        insertSeparator(seperator + 2);
    }
}

// select_item serves as a position and, written as text, as a name that must occur in the list.
// With names "0", "1", "2", the value 2 selects the third entry. Colours or names beyond the
// shorter list are dropped.
void QComboBoxPlayback::quiet_update_pixel(const QVector<QColor>& colors, const QStringList& names,
                                           int select_item) {
    const QSignalBlocker blocker(this);
    clear();
    const QString wanted = QString::number(select_item);
    bool named = false;
    const int count = std::min<int>(colors.size(), names.size());
    for (int i = 0; i < count; ++i) {
        QPixmap square(50, 50);
        square.fill(colors.at(i));
        addItem(QIcon(square), names.at(i));
        named = named || names.at(i) == wanted;
    }
    // Selected once every entry exists, so a position beyond the matching name is still valid.
    if (named && select_item >= 0 && select_item < count)
        setCurrentIndex(select_item);
}

// The former entries are lost and quiet_update does not enable the box, so leaving playback takes
// a new list and an explicit setEnabled(true).
void QComboBoxPlayback::playback_value(const QString& value) {
    {
        const QSignalBlocker blocker(this);
        clear();
        addItem(value);
    }
    setEnabled(false);
}

// ---------------------------------------------------------------------------------------------

QCheckBoxWidget::QCheckBoxWidget(const QString& name, const QColor& color, QWidget* parent)
    : QCheckBox(name, parent), m_color(color) {
    // Qt's clicked(bool) is passed on as the class's own signal without an argument. It comes from
    // clicks and not from setChecked, so program updates do not raise it.
    connect(this, &QAbstractButton::clicked, this, [this](bool) { emit clicked(); });
}

void QCheckBoxWidget::quiet_update(bool value) {
    const QSignalBlocker blocker(this);
    setChecked(value);
}

void QCheckBoxWidget::playback_value(bool value) {
    quiet_update(value);
    setEnabled(false);
}

// ---------------------------------------------------------------------------------------------

QSpinBoxPlayback::QSpinBoxPlayback(const QString& suffix, QWidget* parent) : QSpinBox(parent) {
    setAlignment(Qt::AlignRight);
    if (!suffix.isEmpty())
        setSuffix(suffix);
}

// The limits go first, because setValue clamps to the range in force: moving a box from 0..100 to
// 0..500 with value 300 would otherwise stop at 100. An argument left out keeps its present
// setting.
void QSpinBoxPlayback::quiet_update(std::optional<int> minimum, std::optional<int> maximum,
                                    std::optional<int> value) {
    const QSignalBlocker blocker(this);
    if (minimum)
        setMinimum(*minimum);
    if (maximum)
        setMaximum(*maximum);
    if (value)
        setValue(*value);
}

void QSpinBoxPlayback::playback_value(int value) {
    // The range shrinks to the one value so that it cannot be clamped; a later update has to give
    // the limits again.
    quiet_update(value, value, value);
    setEnabled(false);
}

void QSpinBoxPlayback::stepBy(int steps) {
    QSpinBox::stepBy(steps);
    // Qt emits this on Enter or loss of focus, not on a step, so a listener would otherwise miss
    // the arrows.
    emit editingFinished();
}

QValidator::State QSpinBoxPlayback::validate(QString& input, int& pos) const {
    return keep_numbers(this, QSpinBox::validate(input, pos), input);
}

// Qt calls this for unfinished text on commit. The number is clamped to the box's range before
// lround, so the cast to int cannot overflow; 7.6 becomes 8. Text that is no number is left to Qt.
void QSpinBoxPlayback::fixup(QString& input) const {
    const auto text = clamped_text(
        this, input, [this](double v) { return textFromValue(static_cast<int>(std::lround(v))); },
        [this](const QString& t) { return valueFromText(t); });
    if (text)
        input = *text;
    else
        QSpinBox::fixup(input);
}

// ---------------------------------------------------------------------------------------------

QDoubleSpinBoxPlayback::QDoubleSpinBoxPlayback(const QString& suffix, int decimal, int /*width*/,
                                               QWidget* parent)
    : QDoubleSpinBox(parent) {
    setAlignment(Qt::AlignRight);
    // A negative count, as the bandwidth boxes pass, keeps Qt's default number of decimals.
    if (decimal >= 0)
        setDecimals(decimal);
    if (!suffix.isEmpty())
        setSuffix(suffix);
}

// Limits before value, as in the integer box; the value is also rounded to the box's decimals.
void QDoubleSpinBoxPlayback::quiet_update(std::optional<double> minimum,
                                          std::optional<double> maximum,
                                          std::optional<double> value) {
    const QSignalBlocker blocker(this);
    if (minimum)
        setMinimum(*minimum);
    if (maximum)
        setMaximum(*maximum);
    if (value)
        setValue(*value);
}

void QDoubleSpinBoxPlayback::playback_value(double value) {
    quiet_update(value, value, value);
    setEnabled(false);
}

void QDoubleSpinBoxPlayback::stepBy(int steps) {
    QDoubleSpinBox::stepBy(steps);
    emit editingFinished();
}

QValidator::State QDoubleSpinBoxPlayback::validate(QString& input, int& pos) const {
    return keep_numbers(this, QDoubleSpinBox::validate(input, pos), input);
}

// Same path as the integer box, but rounding is to the shown decimals.
void QDoubleSpinBoxPlayback::fixup(QString& input) const {
    const auto text = clamped_text(
        this, input, [this](double v) { return textFromValue(v); },
        [this](const QString& t) { return valueFromText(t); });
    if (text)
        input = *text;
    else
        QDoubleSpinBox::fixup(input);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Vertical wheel direction: +1 up, -1 down, 0 for no vertical motion.
int wheel_direction(const QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    return delta > 0 ? 1 : (delta < 0 ? -1 : 0);
}

} // namespace

QBWSpinBox::QBWSpinBox(QWidget* parent) : QDoubleSpinBoxPlayback(QString(), -1, 0, parent) {}

void QBWSpinBox::wheelEvent(QWheelEvent* event) {
    // Accepted even when nothing changes, so that a scrolling panel around the box does not move.
    event->accept();
    const int direction = wheel_direction(event);
    if (direction == 0)
        return;
    std::optional<double> next = bw_steps::next(BW_STEPS, value() * 1e6, direction > 0);
    // With no further step in that direction, the value stays and nothing is emitted.
    if (!next)
        return;
    double mhz = *next / 1e6;
    // A step past the top ends at the limit itself: a next step of 50 MHz in a box that ends at 40
    // gives 40.
    if (direction > 0 && mhz > maximum())
        mhz = maximum();
    setValue(mhz);
    emit editingFinished();
}

QRBWSpinBox::QRBWSpinBox(QWidget* parent) : QDoubleSpinBoxPlayback(QString(), -1, 0, parent) {}

void QRBWSpinBox::wheelEvent(QWheelEvent* event) {
    event->accept();
    const int direction = wheel_direction(event);
    if (direction == 0)
        return;
    std::optional<double> next = bw_steps::next(RBW_STEPS, value() * 1e3, direction > 0);
    if (!next)
        return;
    // Back from Hz to kHz, so a step of 30e3 is set as 30; setValue keeps it within the range.
    setValue(*next / 1e3);
    emit editingFinished();
}

// ---------------------------------------------------------------------------------------------

QVBWRatioSpinBox::QVBWRatioSpinBox(QWidget* parent) : QSpinBoxPlayback(QString(), parent) {
    // Unlike the other number boxes, the ratio keeps Qt's own alignment.
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSingleStep(1);
    setRange(1, 100);
}

void QVBWRatioSpinBox::wheelEvent(QWheelEvent* event) {
    event->accept();
    // Moves by one per event, however far the wheel turned, and stops at the limits given to
    // setRange in the constructor.
    const int next =
        wheel_direction(event) > 0 ? std::min(value() + 1, 100) : std::max(value() - 1, 1);
    setValue(next);
    emit editingFinished();
}

// ---------------------------------------------------------------------------------------------

QButtonWFont::QButtonWFont(const QString& text, int /*width*/, std::optional<bool> bold,
                           QWidget* parent)
    : QPushButton(text, parent) {
    // Without a value the font stays as inherited; true or false sets the weight explicitly.
    if (bold) {
        QFont f = font();
        f.setBold(*bold);
        setFont(f);
    }
}

// Starts with the small text and offers the large one as a tooltip; both are kept, with the icon
// path, for later use.
QExpandingPush::QExpandingPush(const QString& small_text, const QString& large_text,
                               const QString& icon, QWidget* parent)
    : QPushButton(small_text, parent), m_small_text(small_text), m_large_text(large_text),
      m_icon(icon) {
    setToolTip(large_text);
    if (!icon.isEmpty())
        setIcon(QIcon(icon));
}

/*
 * Builds the waterfall's row of controls and passes the operator's choices on as signals. State
 * comes back through the show methods, which block the signals of the input controls they set, so
 * an update from the program is not reported as a choice. The toolbar applies nothing itself:
 * whoever receives a signal is expected to call the matching show method with the state that
 * results. The one piece of state it tracks beyond its widgets is whether the time box has been
 * edited since the last time was sent.
 */
#include "displays/waterfall_toolbar.h"

#include "displays/waterfall_levels.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeZone>
#include <QToolButton>

#include <cmath>

namespace {

// The background rule matches by object name, so it depends on the name set in the constructor.
const QString STYLE = QStringLiteral("QWidget#waterfall_toolbar { background-color: black; }"
                                     "QLabel { color: rgb(200, 200, 200); }");

QDoubleSpinBox* level_box(QWidget* parent, const QString& name, const QString& tip) {
    // Narrow (the read-out beside them needs the room on a laptop screen); the unit is in the
    // tip and on the colour scale.
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    // The box clamps values outside this range, including those set from code.
    box->setRange(-300, 100);
    box->setDecimals(0);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setToolTip(tip);
    // Without this, typing -120 would report -1 and -12 on the way.
    box->setKeyboardTracking(false);
    return box;
}

} // namespace

WaterfallToolbar::WaterfallToolbar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("waterfall_toolbar"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(STYLE);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(4);

    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("waterfall_levels_mode"));
    // The item data carries the mode value that is sent and looked up; the text is just for
    // display.
    m_mode->addItem(QStringLiteral("Auto"), waterfall_levels::AUTO);
    m_mode->addItem(QStringLiteral("Spectrum"), waterfall_levels::LINKED);
    m_mode->addItem(QStringLiteral("Manual"), waterfall_levels::MANUAL);
    m_mode->setToolTip(QStringLiteral("Colour limits: from the noise floor and the strongest "
                                      "signal, the spectrum's reference level and scale, or "
                                      "set by hand"));
    m_low = level_box(this, QStringLiteral("waterfall_low"),
                      QStringLiteral("Colour of the "
                                     "lowest level"));
    m_high = level_box(this, QStringLiteral("waterfall_high"),
                       QStringLiteral("Colour of the "
                                      "highest level"));
    m_time = new QDateTimeEdit(this);
    m_time->setObjectName(QStringLiteral("waterfall_time"));
    m_time->setTimeSpec(Qt::UTC);
    // The year is not shown, so a typed time keeps the year of the value already in the box.
    m_time->setDisplayFormat(QStringLiteral("MM-dd HH:mm:ss"));
    m_time->setToolTip(QStringLiteral("UTC time of the top row; enter a time to look back"));
    m_time->setKeyboardTracking(false);
    m_live = new QPushButton(QStringLiteral("Live"), this);
    m_live->setObjectName(QStringLiteral("waterfall_live"));
    m_live->setCheckable(true);
    m_live->setChecked(true);
    m_live->setToolTip(QStringLiteral("Back to the newest rows"));
    m_depth = new QDoubleSpinBox(this);
    m_depth->setObjectName(QStringLiteral("waterfall_history_depth"));
    m_depth->setRange(0.1, 720);
    m_depth->setDecimals(1);
    m_depth->setSuffix(QStringLiteral(" h"));
    m_depth->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_depth->setKeyboardTracking(false);
    m_depth->setToolTip(QStringLiteral("How long the history is kept, hours"));
    // Sized for the widest value, 720.0 h, with 12 pixels to spare.
    m_depth->setFixedWidth(m_depth->fontMetrics().horizontalAdvance(QStringLiteral("000.0 h")) +
                           12);
    m_markers = new QLabel(this);
    m_markers->setObjectName(QStringLiteral("waterfall_markers"));
    m_markers->setMinimumWidth(40);
    // Ignoring the size hint keeps a long marker text from widening the window; the stretch given
    // below lets the label take the space left over.
    m_markers->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_markers->setText(QStringLiteral("Click: marker 1, right-click: marker 2"));
    m_csv = new QToolButton(this);
    m_csv->setObjectName(QStringLiteral("waterfall_export_csv"));
    m_csv->setText(QStringLiteral("CSV"));
    m_csv->setToolTip(QStringLiteral("Export the region between the markers as CSV (time, "
                                     "frequency, level)"));
    m_png = new QToolButton(this);
    m_png->setObjectName(QStringLiteral("waterfall_export_png"));
    m_png->setText(QStringLiteral("PNG"));
    m_png->setToolTip(QStringLiteral("Export the region between the markers as a picture with "
                                     "its axes"));

    m_low->setFixedWidth(m_low->fontMetrics().horizontalAdvance(QStringLiteral("-000")) + 12);
    // setFixedWidth has already resized the low box, so its width can be read before the layout
    // runs.
    m_high->setFixedWidth(m_low->width());
    row->addWidget(m_mode);
    row->addWidget(m_low);
    row->addWidget(m_high);
    row->addWidget(m_time);
    row->addWidget(m_live);
    row->addWidget(m_depth);
    row->addWidget(m_markers, 1);
    row->addWidget(m_csv);
    row->addWidget(m_png);

    // activated fires for the operator's picks and not for setCurrentIndex, and also when the
    // current mode is picked again.
    connect(m_mode, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { emit levels_mode_chosen(m_mode->itemData(i).toString()); });
    // A change in either box sends both levels, so the receiver gets a complete pair.
    auto manual = [this](double) { emit manual_levels_chosen(m_low->value(), m_high->value()); };
    connect(m_low, qOverload<double>(&QDoubleSpinBox::valueChanged), this, manual);
    connect(m_high, qOverload<double>(&QDoubleSpinBox::valueChanged), this, manual);
    connect(m_time, &QDateTimeEdit::dateTimeChanged, this, [this] { m_time_edited = true; });
    // editingFinished also fires when the box merely loses focus. The flag keeps that from sending
    // a time nobody entered, which would move the view away from the live rows.
    connect(m_time, &QDateTimeEdit::editingFinished, this, [this] {
        if (!m_time_edited)
            return;
        m_time_edited = false;
        emit time_chosen(static_cast<double>(m_time->dateTime().toMSecsSinceEpoch()) / 1000.0);
    });
    connect(m_live, &QPushButton::clicked, this, [this] {
        // Live is a state shown, not toggled by hand: the waterfall confirms it.
        m_live->setChecked(true);
        emit live_chosen();
    });
    // The value goes out in hours, while the history store's set_depth takes seconds.
    connect(m_depth, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &WaterfallToolbar::depth_chosen);
    connect(m_csv, &QToolButton::clicked, this, &WaterfallToolbar::export_csv_chosen);
    connect(m_png, &QToolButton::clicked, this, &WaterfallToolbar::export_png_chosen);
}

// Without the blockers, setting the low box would send manual levels with the new low and the old
// high.
void WaterfallToolbar::show_levels(const QString& mode, double low, double high) {
    const QSignalBlocker a(m_mode);
    const QSignalBlocker b(m_low);
    const QSignalBlocker c(m_high);
    const int i = m_mode->findData(mode);
    // An unknown mode leaves the selection as it was, and the level boxes are then disabled.
    if (i >= 0)
        m_mode->setCurrentIndex(i);
    // The boxes show whole numbers, so -97.6 appears as -98.
    m_low->setValue(std::round(low));
    m_high->setValue(std::round(high));
    const bool manual = mode == waterfall_levels::MANUAL;
    m_low->setEnabled(manual);
    m_high->setEnabled(manual);
}

// Shows the time of the view and whether it is live. The blocked signals also keep m_time_edited
// false, so a program update is not later sent as a chosen time.
void WaterfallToolbar::show_time(double utc_seconds, bool live) {
    const QSignalBlocker a(m_time);
    const QSignalBlocker b(m_live);
    // While the operator is in the box its text is left alone, as live updates would overwrite a
    // half-typed time. The live button is still updated.
    if (!m_time->hasFocus())
        m_time->setDateTime(QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(std::floor(utc_seconds * 1000)), QTimeZone::utc()));
    m_live->setChecked(live);
}

// Takes hours, limited to the box's 0.1 to 720 and shown with one decimal: 1000 appears as 720.0.
// The blocker keeps that adjusted value from being sent as a new depth.
void WaterfallToolbar::show_depth(double hours) {
    const QSignalBlocker quiet(m_depth);
    m_depth->setValue(hours);
}

// The label can be narrower than its text, so the tip has room for the longer details.
void WaterfallToolbar::show_markers(const QString& text, const QString& details) {
    m_markers->setText(text);
    m_markers->setToolTip(details);
}

/*
 * Turns a geolocation map into the text lines of a location block. LocationLines creates its
 * labels in a layout it is given and rewrites them in update, where number_of filters each value
 * and _decimal_to_dms formats the two angles. GPSWidget listens to the controller and passes a map
 * on only when a state change names geolocation and the stored value really is a map.
 */
#include "tools/gps_widget.h"

#include "core/controller.h"
#include "widgets/gui_style.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

const QString LocationLines::NO_FIX = QStringLiteral("no GPS signal");

namespace {

// Beyond this the tenths of an arc-second no longer fit a whole number; no receiver reports it.
constexpr double LARGEST_DEGREES = 1e9;
// Whole-number units, 600 tenths to a minute and 36000 to a degree, keep the split below exact.
constexpr qint64 TENTHS_PER_MINUTE = 60 * 10;
constexpr qint64 TENTHS_PER_DEGREE = 60 * TENTHS_PER_MINUTE;

QLabel* selectable(QLabel* label, const QString& name) {
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A report's value when it is a finite number; recordings carry text, so anything else counts as
// absent rather than as zero.
bool number_of(const OptionMap& map, const char* key, double& out) {
    const QVariant v = map.value(QLatin1String(key));
    if (!v.isValid() || v.isNull())
        return false;
    // Text such as "12.5" converts too, and so does "nan", hence the finite test. On failure out
    // may already be overwritten, so callers must go by the return value.
    bool ok = false;
    out = v.toDouble(&ok);
    return ok && std::isfinite(out);
}

} // namespace

QString _decimal_to_dms(double value, const QString& axis) {
    if (!std::isfinite(value) || std::abs(value) > LARGEST_DEGREES || axis.size() < 2)
        return QStringLiteral("--");
    // The sign is taken before rounding: -0.000001 reads as zero degrees but keeps the second
    // letter.
    const QChar letter = value < 0 ? axis.at(1) : axis.at(0);
    // Rounding the whole value to tenths of a second first lets 59.96 seconds carry into the
    // minutes (and 60 minutes into the degrees) instead of reading 60.0 seconds.
    const qint64 tenths = std::llround(std::abs(value) * static_cast<double>(TENTHS_PER_DEGREE));
    // For 12.5125 the total is 450450 tenths: 12 degrees leave 18450, which is 30 minutes, and
    // 450450 % 600 leaves 450, or 45.0 seconds.
    const qint64 degrees = tenths / TENTHS_PER_DEGREE;
    const qint64 minutes = (tenths % TENTHS_PER_DEGREE) / TENTHS_PER_MINUTE;
    const qint64 seconds_tenths = tenths % TENTHS_PER_MINUTE;
    return QStringLiteral("%1\u00b0%2'%3.%4\"%5")
        .arg(degrees)
        .arg(minutes)
        .arg(seconds_tenths / 10)
        .arg(seconds_tenths % 10)
        .arg(letter);
}

LocationLines::LocationLines(QBoxLayout* layout) {
    layout->addWidget(create_dialog_label(QStringLiteral("DEVICE LOCATION")));
    latitude = selectable(create_text_display_field(QStringLiteral("--")), "gps_latitude");
    longitude = selectable(create_text_display_field(QStringLiteral("--")), "gps_longitude");
    altitude = selectable(create_text_display_field(QStringLiteral("--")), "gps_altitude");
    speed = selectable(create_text_display_field(QStringLiteral("--")), "gps_speed");
    track = selectable(create_text_display_field(QStringLiteral("--")), "gps_track");
    // Starts empty, so no warning shows before the first report.
    fix_warning = create_text_display_field(QString());
    fix_warning->setObjectName("gps_fix_warning");
    fix_warning->setStyleSheet(QStringLiteral("QLabel { color : red }"));
    for (QLabel* line : {latitude, longitude, altitude, speed, track, fix_warning})
        layout->addWidget(line);
}

void LocationLines::update(const OptionMap& geolocation) {
    // One variable serves all the values in turn; it is used only right after number_of has
    // returned true for it.
    double v = 0.0;
    const bool have_latitude = number_of(geolocation, "latitude", v);
    if (have_latitude)
        latitude->setText(QStringLiteral("Latitude: ") + _decimal_to_dms(v, QStringLiteral("NS")));
    const bool have_longitude = number_of(geolocation, "longitude", v);
    if (have_longitude)
        longitude->setText(QStringLiteral("Longitude: ") +
                           _decimal_to_dms(v, QStringLiteral("EW")));
    if (number_of(geolocation, "altitude", v))
        altitude->setText(QStringLiteral("Altitude: %1 m").arg(v, 0, 'f', 3));
    if (number_of(geolocation, "speedoverground", v))
        speed->setText(QStringLiteral("Speed: %1 m/s").arg(v, 0, 'f', 3));
    if (number_of(geolocation, "track", v))
        track->setText(QStringLiteral("Track: %1\u00b0").arg(v, 0, 'f', 3));
    // The fix is judged by the two coordinates alone. A report with only a latitude still updates
    // that line, but shows the warning.
    fix_warning->setText(have_latitude && have_longitude ? QString() : NO_FIX);
}

GPSWidget::GPSWidget(SpecAController* controller, QWidget* parent)
    : QGroupBox(parent), m_layout(new QVBoxLayout(this)), m_lines(m_layout) {
    // The lines are built into m_layout during initialisation, so m_layout has to stay declared
    // before m_lines.
    setObjectName("gps_widget");
    m_layout->setSpacing(5);
    connect(controller, &SpecAController::device_change, this, &GPSWidget::device_changed);
    connect(controller, &SpecAController::state_change, this, &GPSWidget::state_changed);
}

// The lines keep their text across a device change until the next geolocation report.
void GPSWidget::device_changed(NRX*) {}

void GPSWidget::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    if (!changed.contains(QStringLiteral("geolocation")) || !state)
        return;
    // A recording may carry something else under the key; only a map is a report.
    if (state->get(QStringLiteral("geolocation")).typeId() != qMetaTypeId<OptionMap>())
        return;
    m_lines.update(state->geolocation());
}

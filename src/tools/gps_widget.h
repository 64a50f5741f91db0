#pragma once
// What the analyzer reports about its position: the "DEVICE LOCATION" block (latitude and
// longitude in degrees-minutes-seconds, altitude in metres, speed in m/s, track in degrees and a
// warning while there is no fix). GPSWidget shows it at the foot of the tool column; the device
// information dialog shows the same block. Display only: nothing here sends a request.
// GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QGroupBox>
#include <QString>
#include <QStringList>

class NRX;
class QBoxLayout;
class QLabel;
class SpecAController;

// Decimal degrees as degrees, minutes and seconds with one decimal and the hemisphere letter:
// axis[0] for values >= 0, axis[1] for negative ones ("NS" for latitude, "EW" for longitude).
// The seconds are rounded before they are split off, so a value just under a whole minute or
// degree carries into it (10.99999 reads 11°00'00.0"N, never 10°59'60.0"N). A value that is not a
// finite number of sensible size reads "--".
QString _decimal_to_dms(double value, const QString& axis);

// The lines of the location block, built into a caller's layout and rewritten from the analyzer
// state's geolocation map. A line keeps its last value when a report lacks it.
class LocationLines {
public:
    static const QString NO_FIX; // "no GPS signal"

    // Adds the heading and the six lines to layout; the labels become children of its widget.
    explicit LocationLines(QBoxLayout* layout);

    // Rewrites the lines from a geolocation map (latitude, longitude in decimal degrees, altitude
    // in m, speedoverground in m/s, track in degrees; any may be absent).
    void update(const OptionMap& geolocation);

    QLabel* latitude = nullptr;
    QLabel* longitude = nullptr;
    QLabel* altitude = nullptr;
    QLabel* speed = nullptr;
    QLabel* track = nullptr;
    QLabel* fix_warning = nullptr;
};

class GPSWidget : public QGroupBox {
    Q_OBJECT
public:
    explicit GPSWidget(SpecAController* controller, QWidget* parent = nullptr);

    const LocationLines& lines() const { return m_lines; }

    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);

private:
    QBoxLayout* m_layout;
    LocationLines m_lines;
};

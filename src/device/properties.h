#pragma once
// Property sets of the NRX models: frequency limits and bandwidths per front-end mode, supported
// settings and levels. The application adds three entries when a device is attached
// (playback_mode, SPECA_DEFAULTS, SPECA_MODES). Plain data, any thread.

#include "core/types/ordered_map.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

struct DeviceProperties {
    QString model;                     // "Q7100X", "Q7300X" or "BASE"
    double MIN_FREQ = 9000.0;          // Hz
    QMap<QString, double> MAX_TUNABLE; // front-end mode -> Hz
    QMap<QString, double> MIN_TUNABLE; // front-end mode -> Hz
    QMap<QString, double> FULL_BW;     // front-end mode -> Hz (usable instantaneous bandwidth)
    QMap<QString, int> MIN_DECIMATION; // front-end mode -> smallest decimation; absent: none
    QStringList RFE_MODES;             // front-end modes the analyzer offers
    double TUNING_RESOLUTION = 10.0;   // Hz
    QStringList SWEEP_SETTINGS;        // names of the settings the analyzer supports
    double SATURATION_LEVEL = -10.0;   // dBm at the ADC with 0 dB attenuation
    double P1DB_LEVEL = 20.0;          // dBm
    bool GPS_AVAILABLE = false;
    bool HAS_ANALOG_OUTPUT = false;
    QStringList ATTENUATOR_STEPS_DB; // attenuations the analyzer accepts, as texts
    QStringList PSFM_GAINS;          // gain-block settings, lower case
    QStringList PLL_REFERENCES;      // reference clock sources
    QStringList IQ_OUTPUT_PATHS;     // I/Q output paths

    // Entries the application attaches.
    bool playback_mode = false;
    OptionMap SPECA_DEFAULTS;
    QStringList SPECA_MODES;

    double max_tunable(const QString& mode) const { return MAX_TUNABLE.value(mode, 0.0); }
    double min_tunable(const QString& mode) const { return MIN_TUNABLE.value(mode, 0.0); }
    double full_bw(const QString& mode) const { return FULL_BW.value(mode, 0.0); }
};

using DevicePropertiesPtr = std::shared_ptr<DeviceProperties>;

// The property set of the model without GPS, and of the model with GPS; a fresh copy each call.
DeviceProperties Q7100XProperties();
DeviceProperties Q7300XProperties();
// The family's common values (used where no device is known, e.g. the reference level default).
const DeviceProperties& BASE_PROPERTIES();
// The property set of a model name as an analyzer reports it; the base set when unknown.
DeviceProperties properties_for_model(const QString& model);

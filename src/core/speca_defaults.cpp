/*
 * Builds the factory state as one ordered map with nested maps for the device settings, their
 * trigger and the geolocation. The device contributes only its lowest and highest frequency; the
 * centre, span, start and stop values and their limits are derived from these two and the minimum
 * span. The remaining entries are constants.
 */
#include "core/speca_defaults.h"

#include "device/data_formats.h"
#include "device/protocol.h"

namespace {

// The window narrower than this cannot be set, whatever the device.
constexpr double SPAN_MIN = 50000.0;

} // namespace

OptionMap SpecA_Defaults(const DeviceProperties* properties) {
    const double fmin = properties ? properties->MIN_FREQ : 9000.0;
    // The upper end is the limit of the "SH" mode, although the default capture mode is "Sweep".
    const double fmax = properties ? properties->max_tunable("SH") : 8000000000.0;

    const double spanmax = fmax - fmin;
    // Without a device: span 7999991000, half of it 3999995500, plus 9000 gives a centre of
    // 4000004500.
    const double center = spanmax / 2 + fmin;
    const double spanmin = SPAN_MIN;

    // The trigger window and the tuned frequency are fixed numbers: they do not follow the
    // device's range.
    const OptionMap trigger{{"type", QString("NONE")},
                            {"fstart", QVariant::fromValue<qlonglong>(9000)},
                            {"fstop", QVariant::fromValue<qlonglong>(8000000000LL)},
                            {"amplitude", -100.0}};
    // Integers are stored as qlonglong and fractional settings as double, so the variant's type
    // differs between entries such as attenuator and hdr_gain.
    const OptionMap device_settings{{"attenuator", QVariant::fromValue<qlonglong>(30)},
                                    {"psfm_gain", QString("high")},
                                    {"iq_output_path", QString("DIGITIZER")},
                                    {"hdr_gain", 25.0},
                                    {"pll_reference", QString("INT")},
                                    {"trigger", QVariant::fromValue(trigger)},
                                    {"rfe_mode", QString("SH")},
                                    {"freq", 4000000000.0}};
    // The factory map keeps its own key order (settings files show it); the names are the
    // protocol's GPS table's.
    OptionMap geolocation;
    using nrxproto::ContextField;
    // Each key is inserted with an invalid QVariant, so it exists before any position is known.
    for (ContextField field : {ContextField::Track, ContextField::Altitude, ContextField::Longitude,
                               ContextField::SpeedOverGround, ContextField::MagneticVariation,
                               ContextField::Latitude, ContextField::Heading})
        geolocation.insert(nrxproto::gps_name(field), QVariant());

    // The limits leave room for the narrowest window: without a device the centre runs from 34000
    // to 7999975000, the start ends at 7999950000 and the stop begins at 59000.
    return OptionMap{
        {"capturemode", QString("Sweep")},
        {"center", center},
        {"centermin", fmin + spanmin / 2},
        {"centermax", fmax - spanmin / 2},
        {"span", spanmax},
        {"spanmin", spanmin},
        {"spanmax", spanmax},
        {"fstart", fmin},
        {"fstartmin", fmin},
        {"fstartmax", fmax - spanmin},
        {"fstop", fmax},
        {"fstopmin", fmin + spanmin},
        {"fstopmax", fmax},
        {"rbw_auto", true},
        {"rbw", 488281.0},
        {"rbw_values", QVariantList{30.0, 100.0, 300.0, 488.281}},
        {"vbw_ratio", QVariant::fromValue<qlonglong>(1)},
        {"decimation", QVariant::fromValue<qlonglong>(1)},
        {"fshift", 0.0},
        {"playback", false},
        {"recording", false},
        {"device_settings", QVariant::fromValue(device_settings)},
        {"expectedIQformat", VRT_IFDATA_I14},
        {"device_class", QString("solvane.NRX")},
        {"device_identifier", QString("unknown")},
        {"geolocation", QVariant::fromValue(geolocation)},
        {"save_time_limited", true},
    };
}

// The first entry equals the factory "capturemode".
QStringList speca_modes() {
    return {"Sweep", "SH", "HDR"};
}

/*
 * Builds an analyzer's property set from one shared baseline. The two model functions start from
 * family_common and override the name and the GPS and analog output flags, and
 * properties_for_model picks between them by how the reported name begins. BASE_PROPERTIES keeps a
 * single baseline for the whole run and hands it out by reference, while the other functions
 * return a copy the caller may change.
 */
#include "device/properties.h"

namespace {

DeviceProperties family_common() {
    DeviceProperties p;
    p.model = "BASE";
    p.MIN_FREQ = 9000.0;
    p.RFE_MODES = {"SH", "HDR", "DD"};
    // Superheterodyne tunes from 50 MHz; below that the sweep uses the direct-digitisation path.
    p.MAX_TUNABLE = {{"SH", 8000000000.0}, {"HDR", 8000000000.0}, {"DD", 50000000.0}};
    p.MIN_TUNABLE = {{"SH", 50000000.0}, {"HDR", 50000000.0}, {"DD", 0.0}};
    p.FULL_BW = {{"SH", 100000000.0}, {"HDR", 250000.0}, {"DD", 50000000.0}};
    // HDR has no entry, so a plain value("HDR") lookup gives 0, meaning no minimum.
    p.MIN_DECIMATION = {{"SH", 4}, {"DD", 4}};
    p.TUNING_RESOLUTION = 10.0;
    p.SWEEP_SETTINGS = {"rfe_mode",  "fstart",   "fstop",          "rbw",           "attenuator",
                        "psfm_gain", "hdr_gain", "iq_output_path", "pll_reference", "trigger"};
    p.SATURATION_LEVEL = -10.0;
    p.P1DB_LEVEL = 20.0;
    p.ATTENUATOR_STEPS_DB = {"0", "10", "20", "30"};
    p.PSFM_GAINS = {"low", "medium", "high"};
    // GNSS disciplining needs the GPS receiver only some models have.
    p.PLL_REFERENCES = {"INT", "EXT"};
    p.IQ_OUTPUT_PATHS = {"DIGITIZER", "CONNECTOR"};
    return p;
}

} // namespace

DeviceProperties Q7100XProperties() {
    DeviceProperties p = family_common();
    p.model = "Q7100X";
    p.GPS_AVAILABLE = false;
    p.HAS_ANALOG_OUTPUT = false;
    return p;
}

DeviceProperties Q7300XProperties() {
    DeviceProperties p = family_common();
    p.model = "Q7300X";
    p.GPS_AVAILABLE = true;
    p.HAS_ANALOG_OUTPUT = true;
    // Appended to the common list, so the order becomes INT, EXT, GNSS.
    p.PLL_REFERENCES << "GNSS";
    return p;
}

const DeviceProperties& BASE_PROPERTIES() {
    static const DeviceProperties base = family_common();
    return base;
}

DeviceProperties properties_for_model(const QString& model) {
    const QString m = model.trimmed().toUpper();
    // Only the start has to match, so " q7300x-01" still selects this model.
    if (m.startsWith("Q7300X"))
        return Q7300XProperties();
    if (m.startsWith("Q7100X"))
        return Q7100XProperties();
    return family_common();
}

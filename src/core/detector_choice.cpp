/*
 * Translates between detector names and resolution::Detector values around the plot option
 * "detector", and lets certain measurement modes override that choice for a sweep without changing
 * what is stored.
 */
#include "core/detector_choice.h"

#include "core/controller.h"

namespace detector_choice {

bool set_detector(SpecAController& controller, const QString& name) {
    const std::optional<resolution::Detector> detector = resolution::detector_from_name(name);
    if (!detector)
        return false;
    // Stores the name resolution::detector_name gives, not the text typed, so spelling variants
    // end up as one value.
    controller.apply_plot_options({{"detector", resolution::detector_name(*detector)}});
    return true;
}

resolution::Detector chosen(const OptionMap& plot_options) {
    return resolution::detector_from_name(plot_options.value("detector").toString())
        .value_or(resolution::Detector::Peak);
}

resolution::Detector for_sweep(const OptionMap& plot_options, const OptionMap& app_options) {
    const QString mode = app_options.value("measurement_mode").toString();
    // The mode texts must match exactly, letter case included; anything else sweeps with the
    // operator's choice.
    if (mode == QLatin1String("Channel Power") || mode == QLatin1String("Occupied Bandwidth") ||
        mode == QLatin1String("ACPR"))
        return resolution::Detector::Average;
    return chosen(plot_options);
}

} // namespace detector_choice

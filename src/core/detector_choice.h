#pragma once
// The display detector: the operator's choice, kept in the plot option "detector", and the one a
// sweep is made with. The bandwidth panel and the remote port both set it here. GUI thread only
// (it calls the controller).

#include "core/types/ordered_map.h"
#include "device/resolution.h"

#include <QString>

class SpecAController;

namespace detector_choice {

// Applies the detector named `name` (one of resolution::detector_names(), any letter case) as
// the plot option "detector". False, and nothing applied, for any other name.
bool set_detector(SpecAController& controller, const QString& name);

// The detector chosen in these plot options (peak when absent or unknown).
resolution::Detector chosen(const OptionMap& plot_options);

// The detector a sweep is made with: the chosen one, except that while channel power, occupied
// bandwidth or adjacent-channel power is measured the points are averaged. A band's power is the
// sum of the power in it; peak or sample points would count a signal's highest or one arbitrary bin
// for every point's width.
resolution::Detector for_sweep(const OptionMap& plot_options, const OptionMap& app_options);

} // namespace detector_choice

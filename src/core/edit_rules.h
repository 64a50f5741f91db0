#pragma once
// The decisions a set-up panel makes from an operator's entry, as pure functions: from the current
// stores and the entry to the apply calls the controller is to run, in order. The panels and the
// remote-control port both call them, so a script moves the window exactly as typing would.
// Frequencies in Hz, levels in dBm, ratios as whole numbers. Any thread (run() on the GUI thread).

#include "core/state.h"
#include "core/types/ordered_map.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <optional>
#include <utility>

class SpecAController;

namespace edit_rules {

// One apply call: which store, which marker (for markers), and the ordered change list.
struct Apply {
    enum class Store { Settings, DeviceSettings, PlotOptions, Marker };
    Store store = Store::Settings;
    int marker = 0;
    OptionMap changes;
    bool operator==(const Apply& other) const {
        return store == other.store && marker == other.marker && changes == other.changes;
    }
};
using Applies = QVector<Apply>;

Apply settings(const OptionMap& changes);
Apply device_settings(const OptionMap& changes);
Apply plot_options(const OptionMap& changes);
Apply marker(int marker, const OptionMap& changes);

// Runs the calls in order through the controller's apply operations. GUI thread.
void run(SpecAController& controller, const Applies& applies);

// --- Frequency window ---------------------------------------------------------------------------

struct Window {
    double center = 0.0;
    double span = 0.0;
    double start = 0.0;
    double stop = 0.0;
};

// Each returns the window to apply, or nothing when the entry changes nothing.
// The span stays where it can and shrinks at the range edges.
std::optional<Window> center_edited(const SpecAState& state, double center);
// The centre stays while the span fits; a growing span that runs into an edge is anchored there.
std::optional<Window> span_edited(const SpecAState& state, double span);
// The stop stays; the span follows.
std::optional<Window> start_edited(const SpecAState& state, double start);
// The start stays; the span follows.
std::optional<Window> stop_edited(const SpecAState& state, double stop);
// The window's four settings, then the analyzer tuned to its centre.
Applies window_applies(const Window& window);

// --- Amplitude ----------------------------------------------------------------------------------

// The plot's reference level range, dBm.
inline constexpr double REF_LEVEL_MIN = -200.0;
inline constexpr double REF_LEVEL_MAX = 10.0;
// The attenuator's steps (dB, as whole numbers in text) when the analyzer names none, and its
// setting after a preset.
const QStringList& default_attenuator_steps();
inline constexpr double ATTENUATION_DEFAULT = 30.0;
// The plot's scale per division, dB.
inline constexpr double SCALE_MIN = 1.0;
inline constexpr double SCALE_MAX = 16.0;
inline constexpr double SCALE_DEFAULT = 10.0;
// The gain block's device settings for on (its highest) and off (its lowest).
inline const QString GAIN_ON = QStringLiteral("High");
inline const QString GAIN_OFF = QStringLiteral("low");
// How many spectra the Average trace mode averages.
inline constexpr int AVERAGE_COUNT_MAX = 10000;
inline constexpr int AVERAGE_COUNT_DEFAULT = 100;

// --- Resolution and video bandwidth -------------------------------------------------------------

// Video filter shapes and their factors, in the order the filter box lists them.
extern const std::array<const char*, 6> VBW_FILTER_TYPES;
extern const std::array<double, 6> VBW_FILTER_FACTORS;
// The video ratio's range.
inline constexpr int VIDEO_RATIO_MIN = 1;
inline constexpr int VIDEO_RATIO_MAX = 100;

// The number of spectra to average for an RBW and a VBW (Hz) under a filter, at least 1. A VBW of
// 0 counts as equal to the RBW; an unknown filter counts as the first.
int video_average_count(double rbw, double vbw, const QString& filter);
// The chosen video filter of the plot options (the first while none is chosen).
QString video_filter(const OptionMap& plot_options);

// The lowest and highest usable RBW of the state's list; nothing while the list is empty.
std::optional<std::pair<double, double>> rbw_range(const SpecAState& state);
// A new list of usable RBWs: the RBW is pulled inside it.
Applies rbw_values_changed(const SpecAState& state);
// An RBW typed in: taken to the nearest hertz, and automatic RBW switched off first.
Applies rbw_entered(const SpecAState& state, double rbw);
// Automatic RBW switched on or off: the state and the plot options both carry it.
Applies auto_rbw_set(bool on);
// A video ratio entered: the VBW is the RBW as shown over the ratio; the average count follows
// the state's RBW under the chosen filter.
Applies video_ratio_entered(int ratio, double shown_rbw, double rbw, const QString& filter);
// The RBW changed: the VBW follows at the same ratio.
Applies rbw_followed(double rbw, int ratio, const QString& filter);
// Another video filter chosen: the average count first, then the filter.
Applies video_filter_chosen(double rbw, double vbw, const QString& filter);

// --- Markers (numbered 0 to 11) -----------------------------------------------------------------

// The type of a marker that takes `reference` as its reference ("Delta 3" for marker 2).
QString delta_type(int reference);
// A marker's mode chosen ("Off", "Normal", "Fixed", "Delta n"): a marker switched off disables
// the delta markers that take it as reference (exactly "Delta n", so Delta 1 never takes Delta 10
// with it); one switched to a mode is switched on.
Applies marker_mode_chosen(const IndexedOptions& markers, int marker, const QString& type);
// Where a marker may stand: the shown window, lowest first.
std::pair<double, double> marker_window(const SpecAState& state);
// A marker put at an absolute frequency; its peak search starts afresh from there.
Applies marker_frequency_set(int marker, double freq);
// A frequency entered in the marker panel: a delta marker's entry is the distance to its
// reference, a normal marker's is kept inside the window. Nothing when a delta marker's reference
// has no frequency. `state` may be null (no window known yet).
std::optional<Applies> marker_frequency_entered(const SpecAState* state,
                                                const IndexedOptions& markers, int marker,
                                                double entered);
// The reference of a delta marker (0 to 11), nothing for other types.
std::optional<int> delta_reference(const IndexedOptions& markers, int marker);

} // namespace edit_rules

#pragma once
// The set-up of an adjacent-channel power measurement as the panel and the remote port take it:
// the offset channels written as text, "offset/bandwidth" pairs in MHz separated by commas
// ("5/3.84, 10/3.84"), and the offsets a channel spacing stands for. Pure functions; any thread.

#include "core/spectrum_measures.h"

#include <QString>

#include <optional>
#include <vector>

namespace acpr_setup {

// At most this many offset channels.
inline constexpr int MAX_OFFSETS = 8;

// The offsets of a text, Hz; nothing when the text is not a list of 1 to MAX_OFFSETS pairs of
// positive finite numbers (an offset of 0 would measure the carrier against itself).
std::optional<std::vector<spectrum_measures::AcprOffset>> parse_offsets(const QString& text);
// The text of a list of offsets (the form parse_offsets reads).
QString offsets_text(const std::vector<spectrum_measures::AcprOffset>& offsets);
// One and two channel spacings away, each as wide as the carrier (Hz).
std::vector<spectrum_measures::AcprOffset> offsets_for_spacing(double spacing, double carrier_bw);

} // namespace acpr_setup

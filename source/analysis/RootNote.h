#pragma once

#include "analysis/SampleAnalysis.h"

#include <optional>
#include <span>

namespace vantrel::analysis
{
// The note of a pitched one-shot (one channel at analysis_rate): the MIDI note nearest
// the pitch that most of the periodic frames of its first loud second agree on, weighed
// by their amplitude. None when too few frames are periodic or they agree on no note
// (hi-hats, cymbals, snares, claps, noise) and for silence.
std::optional<RootNote> root_note(std::span<const float> mono);
} // namespace vantrel::analysis

#pragma once

#include "analysis/SampleAnalysis.h"

#include <optional>
#include <span>

namespace vantrel::analysis
{
// The note of a pitched one-shot (one channel at analysis_rate): the MIDI note nearest
// the pitch that holds over most of its loud part. None for sounds without one steady
// pitch (hi-hats, cymbals, snares, claps, noise) and for silence.
std::optional<RootNote> root_note(std::span<const float> mono);
} // namespace vantrel::analysis

#pragma once

#include "analysis/SampleAnalysis.h"

#include <span>
#include <vector>

namespace vantrel::analysis
{
// The share of onset candidates a caller keeps: a sensitivity s keeps those whose
// strength is at least 1 - s.
inline constexpr float default_onset_sensitivity = 0.5f;
// Candidates weaker than this are not kept at all: noise, tails, the ripple of a roll.
inline constexpr float weakest_onset_kept = 0.05f;

// Where each sound starts in mono audio at analysis_rate, in time order, with every
// candidate of strength weakest_onset_kept or more.
std::vector<Onset> detect_onsets(std::span<const float> mono);
std::vector<Onset> detect_onsets(const AudioView& audio);

std::vector<Onset> onsets_at_sensitivity(const std::vector<Onset>& onsets, float sensitivity);
} // namespace vantrel::analysis

#pragma once

#include "analysis/SampleAnalysis.h"

#include <vector>

namespace vantrel::analysis
{
// The one rate the analyses look at: enough for onsets, pitch up to 11 kHz and timbre,
// and a tenth of the work of 192 kHz.
inline constexpr double analysis_rate = 22050;

// The channels' mean at analysis_rate; samples that are not finite count as silence.
std::vector<float> mono_at_analysis_rate(const AudioView& audio);
} // namespace vantrel::analysis

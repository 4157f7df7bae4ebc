#pragma once

#include "analysis/SampleAnalysis.h"

#include <optional>

namespace vantrel::analysis
{
// Integrated loudness (EBU R128) in LUFS; none for silence. A clip shorter than the
// 400 ms the measure's blocks span is measured by its loudest 400 ms, zero-padded.
std::optional<double> integrated_loudness(const AudioView& audio);
} // namespace vantrel::analysis

#pragma once

#include "preparation/AudioFrames.h"

#include <cstdint>
#include <functional>
#include <stop_token>

namespace vantrel
{
// A time-domain stretch that keeps the pitch: windows of the input are laid end to end
// at the output's pace, each shifted by a few milliseconds to where it best continues
// the one before (waveform-similarity overlap-add). Far cheaper than a phase vocoder,
// so a long loop is ready in a fraction of a second; the finer stretch replaces it.
// Writes output[c][0 .. output_length) in order and calls progress(frames) as the
// written part grows (the last call reports output_length). Throws restretch_cancelled
// when cancel is stopped.
void overlap_stretch(AudioFrames& input, double sample_rate, double time_ratio, float* const* output, int output_length,
                     const std::function<void(int64_t)>& progress, const std::stop_token& cancel);
} // namespace vantrel

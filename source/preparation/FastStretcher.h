#pragma once

#include "preparation/AudioFrames.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace vantrel
{
// Opens the audio anew; each stretching thread reads through its own decoder.
using OpenFrames = std::function<std::unique_ptr<AudioFrames>()>;

// A quick first version of a stretch, written from the start in order: a tempo change
// alone by the overlap-add stretch, a change of pitch by the library's faster engine in
// its streaming mode (channels split over two threads for long audio). `output` is
// already sized (to the input length times the time ratio): what the stretcher does not
// fill stays silent. `progress(frames)` runs on the calling thread whenever the frames
// written in every channel grow; the last call reports output's whole length. Throws
// restretch_cancelled when cancel is stopped, and whatever reading throws.
void fast_restretch(const OpenFrames& open, double sample_rate, double time_ratio, double pitch_scale,
                    juce::AudioBuffer<float>& output, const std::function<void(int64_t)>& progress,
                    std::stop_token cancel);
} // namespace vantrel

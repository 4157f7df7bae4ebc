#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <stop_token>

namespace vantrel
{
class AudioFrames;

// Thrown when a newer request makes a running restretch useless.
class restretch_cancelled : public std::runtime_error
{
public:
    restretch_cancelled() : std::runtime_error("Restretching cancelled") {}
};

// The most audio a restretch may make; a larger result is refused before any work.
inline constexpr uint64_t max_restretched_bytes = 1024ull * 1024 * 1024;

// Time-stretches (time_ratio: output / input duration) and pitch-shifts (pitch_scale:
// output / input frequency) a whole buffer offline. Checks cancel between blocks.
std::unique_ptr<juce::AudioBuffer<float>> restretch(std::shared_ptr<juce::AudioBuffer<float>> source,
                                                    double sample_rate, double time_ratio, double pitch_scale,
                                                    std::stop_token cancel);
// The same from audio read a block at a time (twice: studied, then stretched), which
// needs no copy of the whole input. Always stretches.
std::unique_ptr<juce::AudioBuffer<float>> restretch(AudioFrames& source, double sample_rate, double time_ratio,
                                                    double pitch_scale, std::stop_token cancel);
// Throws when frames of that many channels would pass max_restretched_bytes.
void check_restretched_size(uint64_t frames, int channels, double time_ratio);
} // namespace vantrel

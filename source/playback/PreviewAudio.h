#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace vantrel
{
// What the page auditions: played once from the start, beside the notes. A stretch still
// in progress writes on ahead of where it plays; ready says how far. Installed in the
// engine like any prepared audio and freed by the thread that made it, never by the
// audio thread. Its gain holds for the whole audition, from its fade in to its fade out,
// so it never changes under a sounding sample.
struct PreviewAudio
{
    PreviewAudio(std::shared_ptr<juce::AudioBuffer<float>> audio, double sample_rate, float gain = 1.0f)
        : audio(std::move(audio)), sample_rate(sample_rate), gain(gain)
    {}

    int64_t length() const noexcept { return audio->getNumSamples(); }

    const std::shared_ptr<juce::AudioBuffer<float>> audio;
    const double sample_rate;
    // Linear; the page's level match.
    const float gain;
    std::atomic<int64_t> ready{0};
    // Asked by the previewing thread: fade out now.
    std::atomic<bool> stop_asked{false};
    // Set by the audio thread once the last sample (or the fade) has played.
    std::atomic<bool> finished{false};
};
} // namespace vantrel

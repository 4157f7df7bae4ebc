#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantrel
{
// The instrument's output level. A new level is reached along a short linear ramp, so
// automation moves it without zipper noise; the lowest level is silence.
class GainRamp
{
public:
    // How long a change takes to reach its new level.
    static constexpr double ramp_seconds = 0.02;

    // Not on the audio thread: the output rate; the level jumps to where it is heading.
    void prepare(double sample_rate);
    // Audio thread: scales count samples from start, heading for target_db.
    void apply(juce::AudioBuffer<float>& buffer, int start, int count, float target_db) noexcept;

    // The linear gain of a level in dB; 0 at or below the lowest level.
    static float linear_gain(float decibels) noexcept;

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain{1.0f};
};
} // namespace vantrel

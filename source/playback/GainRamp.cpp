/*
 * Scales a buffer by a decibel level, moving to each new level on a linear ramp; prepare comes
 * first, because it turns the ramp time into a number of samples at the output rate.
 */
#include "playback/GainRamp.h"

#include "base/SettingRanges.h"

#include <cmath>

namespace vantrel
{
float GainRamp::linear_gain(float decibels) noexcept
{
    // Written negated so that NaN fails the comparison and gives silence as well.
    if (!(decibels > limits::gain_min_db))
        return 0.0f;
    return std::pow(10.0f, std::min(decibels, limits::gain_max_db) / 20.0f);
}

void GainRamp::prepare(double sample_rate)
{
    gain.reset(sample_rate, ramp_seconds);
    gain.setCurrentAndTargetValue(gain.getTargetValue());
}

void GainRamp::apply(juce::AudioBuffer<float>& buffer, int start, int count, float target_db) noexcept
{
    gain.setTargetValue(linear_gain(target_db));
    const int channels = buffer.getNumChannels();
    // Once the ramp has ended a single factor serves the whole block, and unity gain leaves the
    // samples untouched.
    if (!gain.isSmoothing())
    {
        const float level = gain.getCurrentValue();
        if (level != 1.0f)
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::multiply(buffer.getWritePointer(c, start), level, count);
        return;
    }
    // The ramp is worked out once and applied to every channel alike.
    constexpr int chunk = 64;
    // At 48 kHz the ramp is 960 samples, or 15 chunks; past its end getNextValue keeps returning
    // the target.
    float levels[chunk];
    for (int done = 0; done < count; done += chunk)
    {
        const int n = std::min(chunk, count - done);
        for (int k = 0; k < n; ++k)
            levels[k] = gain.getNextValue();
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply(buffer.getWritePointer(c, start + done), levels, n);
    }
}
} // namespace vantrel

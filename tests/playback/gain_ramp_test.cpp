/*
 * Measures the gain a GainRamp applies and checks that it moves without jumps. One test takes a
 * fresh ramp to a fixed target and checks its start, arrival and step size; the other flips the
 * target every block and checks step size alone. Both need the ramp to carry its level from one
 * block to the next.
 */
#include "playback/GainRamp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::testing
{
namespace
{
constexpr double rate = 48000.0;
constexpr int ramp_samples = static_cast<int>(GainRamp::ramp_seconds * rate);

// Ones through the ramp in blocks, so each output sample is the gain it was given.
std::vector<float> gains_through(GainRamp& ramp, int samples, float target_db, int block = 256)
{
    std::vector<float> gains;
    // Only whole blocks are run, so the result can be longer than asked: 300 samples in blocks of
    // 256 give 512 gains.
    for (int done = 0; done < samples; done += block)
    {
        juce::AudioBuffer<float> buffer(2, block);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 1.0f, block);
        ramp.apply(buffer, 0, block, target_db);
        EXPECT_EQ(buffer.getSample(0, block - 1), buffer.getSample(1, block - 1)) << "channels alike";
        gains.insert(gains.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    return gains;
}

TEST(GainRamp, ReachesEachLevelAlongAShortRamp)
{
    struct Case
    {
        float target_db;
        float level;
    };
    // Level is 10^(dB/20), so -6.0206 gives 0.5, but -60 and below must give exact silence while
    // -59.9 still gives 0.00101.
    for (const auto& c : {Case{0.0f, 1.0f}, Case{-6.0206f, 0.5f}, Case{12.0f, 3.98107f}, Case{-60.0f, 0.0f},
                          Case{-80.0f, 0.0f}, Case{-59.9f, 0.00101f}})
    {
        GainRamp ramp;
        ramp.prepare(rate);
        const auto gains = gains_through(ramp, 4 * ramp_samples, c.target_db);
        EXPECT_NEAR(gains.front(), 1.0f, 0.01f) << c.target_db << " dB starts where the level was";
        EXPECT_NEAR(gains[static_cast<size_t>(ramp_samples)], c.level, 1e-4f) << c.target_db << " dB";
        EXPECT_NEAR(gains.back(), c.level, 1e-5f) << c.target_db << " dB";
        // No zipper: the level moves in equal small steps, never a jump.
        // (allowing for the rounding the ramp gathers on its way)
        const float largest_step = std::abs(c.level - 1.0f) / static_cast<float>(ramp_samples) * 1.01f + 2e-5f;
        for (size_t i = 1; i < gains.size(); ++i)
            ASSERT_LE(std::abs(gains[i] - gains[i - 1]), largest_step) << c.target_db << " dB at " << i;
    }
}

TEST(GainRamp, AChangeEveryBlockStaysSmooth)
{
    GainRamp ramp;
    ramp.prepare(rate);
    float previous = 1.0f;
    float largest_step = 0.0f;
    for (int block = 0; block < 200; ++block)
    {
        // Automation jumping between the extremes every 64 samples.
        const auto gains = gains_through(ramp, 64, block % 2 == 0 ? -60.0f : 12.0f, 64);
        for (const float g : gains)
        {
            // previous outlives the block, so a jump at a block boundary counts too.
            largest_step = std::max(largest_step, std::abs(g - previous));
            previous = g;
        }
    }
    // The widest move is from 0 to about 3.98, so even a full swing spread over ramp_samples stays
    // within this step.
    EXPECT_LE(largest_step, GainRamp::linear_gain(12.0f) / static_cast<float>(ramp_samples) * 1.01f + 2e-5f);
}
} // namespace
} // namespace vantrel::testing

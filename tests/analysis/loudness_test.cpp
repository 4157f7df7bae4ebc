/*
 * Checks integrated_loudness() against sines of known level, and mono_at_analysis_rate() for
 * length, level and finite output. Clip puts the same sine in each channel and lends it out as a
 * view. Some tests then overwrite samples with NaN or infinity, which both functions must treat as
 * silence.
 */
#include "analysis/AnalysisAudio.h"
#include "analysis/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace vantrel::analysis
{
namespace
{
// Keeps pointers into its own channels, taken once in the constructor. Samples may be overwritten,
// but resizing a channel beyond its capacity, or using a copy after the original has gone, would
// leave them dangling.
struct Clip
{
    std::vector<std::vector<float>> channels;
    std::vector<const float*> pointers;
    double rate;

    Clip(int channel_count, double seconds, double sample_rate, double level_dbfs, double frequency = 1000)
        : channels(static_cast<size_t>(channel_count)), rate(sample_rate)
    {
        const auto frames = static_cast<size_t>(seconds * sample_rate);
        // The level is that of the sine's peak: -23 dBFS gives 10^(-23/20), about 0.071.
        const double amplitude = std::pow(10.0, level_dbfs / 20.0);
        for (auto& channel : channels)
        {
            channel.resize(frames);
            for (size_t i = 0; i < frames; ++i)
                channel[i] = static_cast<float>(
                    amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / sample_rate));
        }
        // Only now that each channel has its final size, since resize() can move the samples.
        for (const auto& channel : channels)
            pointers.push_back(channel.data());
    }
    AudioView view() const { return {pointers, static_cast<int64_t>(channels[0].size()), rate}; }
};
} // namespace

// The reference figures of the broadcast loudness test signals: a stereo 1 kHz sine at
// -23 dBFS measures -23 LUFS; one channel of it 3 LU less.
TEST(Loudness, MatchesTheReferenceSignalsAtEveryRate)
{
    struct Case
    {
        int channels;
        double seconds;
        double rate;
        double level;
        double lufs;
    };
    // One channel carries half the power of two, 10 * log10(1/2) = -3.01, hence -26. In the last
    // case a quarter of the block holds signal, so 6.02 less is expected, about -29.
    const std::vector<Case> cases{
        {2, 20, 48000, -23, -23.0},
        {2, 20, 44100, -33, -33.0},
        {2, 5, 192000, -23, -23.0},
        {2, 5, 22050, -23, -23.0},
        {1, 10, 48000, -23, -26.0},
        // Shorter than a block: its 100 ms count over the 400 ms it is padded to.
        {2, 0.1, 48000, -23, -23.0 + 10 * std::log10(0.1 / 0.4)},
    };
    for (const auto& c : cases)
    {
        const Clip clip(c.channels, c.seconds, c.rate, c.level);
        const auto lufs = integrated_loudness(clip.view());
        ASSERT_TRUE(lufs.has_value()) << c.rate << " Hz, " << c.seconds << " s";
        EXPECT_NEAR(*lufs, c.lufs, 0.1) << c.rate << " Hz, " << c.channels << " channels, " << c.seconds << " s";
    }
}

TEST(Loudness, SilenceAndEmptyAudioHaveNone)
{
    // An amplitude of 1e-15: the samples are not exactly zero, yet must still count as silence.
    Clip silence(2, 2, 48000, -300);
    EXPECT_FALSE(integrated_loudness(silence.view()).has_value());
    EXPECT_FALSE(integrated_loudness({silence.pointers, 0, 48000}).has_value());
    EXPECT_FALSE(integrated_loudness({silence.pointers, 100, 0}).has_value());
}

TEST(Loudness, SamplesThatAreNotNumbersCountAsSilence)
{
    Clip clip(1, 2, 48000, -23);
    for (size_t i = 0; i < clip.channels[0].size(); i += 2)
        clip.channels[0][i] = std::numeric_limits<float>::quiet_NaN();
    clip.channels[0][1] = std::numeric_limits<float>::infinity();
    const auto lufs = integrated_loudness(clip.view());
    ASSERT_TRUE(lufs.has_value());
    EXPECT_TRUE(std::isfinite(*lufs));
    // The intact tone in one channel measures -26 LUFS, as in the table above, so losing every
    // other sample must bring it lower.
    EXPECT_LT(*lufs, -26.0);
}

TEST(AnalysisAudio, MixesToOneChannelAtTheAnalysisRate)
{
    for (const double rate : {22050.0, 44100.0, 96000.0, 192000.0})
    {
        // 441 Hz lies far below half of the lowest rate here, so the rate conversion should leave
        // its level alone.
        Clip clip(2, 1.0, rate, -6, 441);
        // Assigning the same size keeps the buffer in place, so the clip's pointers stay valid.
        clip.channels[1].assign(clip.channels[1].size(), std::numeric_limits<float>::quiet_NaN());
        const auto mono = mono_at_analysis_rate(clip.view());
        // One second must come out as analysis_rate samples whatever the source rate, give or take
        // 2.
        EXPECT_NEAR(static_cast<double>(mono.size()), analysis_rate, 2) << rate;
        float peak = 0;
        for (const float sample : mono)
        {
            ASSERT_TRUE(std::isfinite(sample));
            peak = std::max(peak, std::abs(sample));
        }
        // Half of a -6 dBFS sine: the other channel is silence.
        EXPECT_NEAR(peak, 0.5 * std::pow(10.0, -6.0 / 20.0), 0.01) << rate;
    }
}
} // namespace vantrel::analysis

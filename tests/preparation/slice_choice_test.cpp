// Which slices a loop's settings ask for, and what of a one-shot plays, in audio made from
// the source: stretched, reversed, or as it is.
#include "preparation/SliceChoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vantrel::testing
{
namespace
{
constexpr double rate = 48000;

SampleSettings loop_cut(SliceMode mode)
{
    SampleSettings settings;
    settings.audio_id = "a";
    settings.loop = LoopSettings{120.0f, 1.0f};
    settings.slice_mode = mode;
    return settings;
}

std::vector<double> starts_of(const std::vector<SlicePlan>& slices)
{
    std::vector<double> starts;
    for (const auto& slice : slices)
        starts.push_back(static_cast<double>(slice.start_sample));
    return starts;
}

TEST(SliceChoice, EachModeCutsWhereItSays)
{
    const PlayedAudio audio{static_cast<uint64_t>(4 * rate), rate, 1.0, false};
    const std::vector<analysis::Onset> onsets{{0.5, 0.9f}, {1.0, 0.3f}, {2.0, 0.6f}, {3.0, 0.45f}};
    auto manual = loop_cut(SliceMode::manual);
    manual.markers = {0.75, 2.5};
    auto sensitive = loop_cut(SliceMode::transients);
    sensitive.sensitivity = 80;
    const struct
    {
        const char* name;
        SampleSettings settings;
        std::vector<double> starts; // seconds
    } rows[] = {
        {"beats: one a beat at 120 BPM", loop_cut(SliceMode::beats), {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}},
        // At 50 % the strengths of 0.5 and more; at 80 % those of 0.2 and more.
        {"transients at the default", loop_cut(SliceMode::transients), {0, 0.5, 2}},
        {"transients at 80 %", sensitive, {0, 0.5, 1, 2, 3}},
        {"manual", manual, {0, 0.75, 2.5}},
        {"manual without markers", loop_cut(SliceMode::manual), {0}},
    };
    for (const auto& row : rows)
    {
        std::vector<double> expected;
        for (const double seconds : row.starts)
            expected.push_back(seconds * rate);
        EXPECT_EQ(starts_of(choose_slices(row.settings, audio, 120.0, onsets)), expected) << row.name;
    }
}

// Markers and the trim are in the source's time: through a stretch to 128 BPM (the audio
// 15/16 as long) and Reverse, they land on the same moments of the sound, within a sample;
// the page hears the cuts back in source seconds.
TEST(SliceChoice, SourceTimesFollowTheStretchAndTheReverse)
{
    const double ratio = 120.0 / 128.0;
    const auto frames = static_cast<uint64_t>(4 * rate * ratio);
    auto manual = loop_cut(SliceMode::manual);
    manual.markers = {0.5, 1.25, 3.0};
    for (const bool reversed : {false, true})
    {
        const PlayedAudio audio{frames, rate, ratio, reversed};
        const auto slices = choose_slices(manual, audio, 128.0, {});
        ASSERT_EQ(slices.size(), 4u);
        for (const double marker : manual.markers)
        {
            const double forward = marker * rate * ratio;
            const double expected = reversed ? static_cast<double>(frames) - forward : forward;
            const bool found = std::any_of(slices.begin(), slices.end(), [&](const SlicePlan& slice) {
                return std::abs(static_cast<double>(slice.start_sample) - expected) <= 1.0;
            });
            EXPECT_TRUE(found) << marker << (reversed ? " reversed" : "");
        }
        const auto in_source = slice_starts_in_source(slices, audio);
        ASSERT_EQ(in_source.size(), 4u);
        EXPECT_EQ(in_source[0], 0.0);
        for (size_t i = 0; i < manual.markers.size(); ++i)
            EXPECT_NEAR(in_source[i + 1], manual.markers[i], 1.0 / rate) << (reversed ? "reversed" : "forward");

        SampleSettings shot;
        shot.trim = Trim{0.5, 1.5};
        shot.root_note = 48;
        const auto part = one_shot_part(shot, audio);
        const double start = (reversed ? 4.0 - 1.5 : 0.5) * rate * ratio;
        const double end = (reversed ? 4.0 - 0.5 : 1.5) * rate * ratio;
        EXPECT_NEAR(static_cast<double>(part.start), start, 1.0) << (reversed ? "reversed" : "forward");
        EXPECT_NEAR(static_cast<double>(part.end), end, 1.0) << (reversed ? "reversed" : "forward");
        EXPECT_EQ(part.root, 48);
    }
    // No trim: the whole audio, from its root.
    EXPECT_EQ(one_shot_part(SampleSettings{}, {frames, rate, 1.0, false}), OneShotPart{});
}
} // namespace
} // namespace vantrel::testing

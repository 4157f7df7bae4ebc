#include "RhythmFixtures.h"
#include "analysis/Onsets.h"
#include "analysis/SampleAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vantrel::analysis
{
using fixtures::drum_loop;
using fixtures::MonoClip;

namespace
{
// The times of the onsets kept at the default sensitivity.
std::vector<double> default_onset_times(const std::vector<Onset>& onsets)
{
    std::vector<double> times;
    for (const auto& onset : onsets)
        if (onset.strength >= 0.5f)
            times.push_back(onset.time);
    return times;
}
} // namespace

TEST(Onsets, AnalyseSampleFindsClicksWithinAFewMilliseconds)
{
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0})
    {
        MonoClip clip(3.0, rate);
        const std::vector<double> clicks{0.0, 0.31, 0.5, 0.93, 1.2, 1.65, 2.0, 2.11, 2.7};
        for (const double time : clicks)
            clip.click(time, 0.8f);
        const auto found = default_onset_times(analyse_sample(clip.view(), {}).onsets);
        ASSERT_EQ(found.size(), clicks.size()) << rate << " Hz";
        for (size_t i = 0; i < clicks.size(); ++i)
            EXPECT_NEAR(found[i], clicks[i], 0.003) << rate << " Hz, click " << i;
    }
}

// Over a steady quiet hiss, the same hit at rising levels: each stronger than the last.
TEST(Onsets, ALouderHitIsStronger)
{
    MonoClip clip(3.0, 44100);
    clip.noise_hit(0, 0.01f, 100.0, 7);
    const std::vector<float> levels{0.05f, 0.1f, 0.2f, 0.4f, 0.9f};
    for (size_t i = 0; i < levels.size(); ++i)
        clip.noise_hit(0.3 + 0.4 * static_cast<double>(i), levels[i], 0.03, static_cast<uint32_t>(i + 1));
    const auto onsets = detect_onsets(clip.view());
    std::vector<float> strengths;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const double time = 0.3 + 0.4 * static_cast<double>(i);
        const auto found = std::find_if(onsets.begin(), onsets.end(),
                                        [&](const Onset& onset) { return std::abs(onset.time - time) < 0.003; });
        ASSERT_NE(found, onsets.end()) << "hit " << i << " at level " << levels[i];
        strengths.push_back(found->strength);
    }
    for (size_t i = 1; i < strengths.size(); ++i)
        EXPECT_GT(strengths[i], strengths[i - 1]) << "hit " << i;
    EXPECT_GE(strengths.back(), 0.5f);
}

// A sensitivity s keeps exactly the onsets of strength 1 - s or more: the default keeps the
// loop's hits and a higher one its ghost notes too.
TEST(Onsets, ASensitivityKeepsTheOnsetsAtLeastAsStrongAsOneMinusIt)
{
    const auto loop = drum_loop(100, "K.h.S.h.K.h.S.h.", 2);
    const auto quiet = drum_loop(100, "K.h.S.hsK.h.Ssh.", 2);
    const auto all = detect_onsets(quiet.view());
    size_t previous = 0;
    for (const float sensitivity : {0.0f, 0.2f, 0.5f, 0.8f, 0.95f, 1.0f})
    {
        const auto kept = onsets_at_sensitivity(all, sensitivity);
        size_t expected = 0;
        for (const auto& onset : all)
            expected += onset.strength >= 1.0f - sensitivity;
        EXPECT_EQ(kept.size(), expected) << sensitivity;
        for (const auto& onset : kept)
            EXPECT_GE(onset.strength, 1.0f - sensitivity) << sensitivity;
        EXPECT_GE(kept.size(), previous) << sensitivity;
        previous = kept.size();
    }
    EXPECT_EQ(onsets_at_sensitivity(all, 1.0f).size(), all.size());
    // Without ghosts: one onset a hit, at the default.
    EXPECT_EQ(onsets_at_sensitivity(detect_onsets(loop.view()), default_onset_sensitivity).size(), 16u);
    EXPECT_EQ(onsets_at_sensitivity(all, default_onset_sensitivity).size(), 20u);
}
} // namespace vantrel::analysis

#include "AnalysisFixtures.h"

#include "analysis/Similarity.h"
#include "analysis/SimilarityCues.h"

#include <gtest/gtest.h>

namespace vantrel::analysis
{
using namespace fixtures;

namespace
{
// Bursts of noise 5 ms long at the given times (seconds), the last ringing on for
// `tail` seconds: a clap of three, a snare-like hit of one.
std::vector<float> bursts_of_noise(const std::vector<double>& starts, double tail, unsigned seed)
{
    auto out = noise(0.6, 0.5, seed);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double>(i) / analysis_rate;
        double gain = 0;
        for (const double start : starts)
            if (t >= start)
                gain =
                    t < start + 0.005 ? 1.0 : std::exp(-(t - start - 0.005) / (start == starts.back() ? tail : 0.001));
        out[i] *= static_cast<float>(gain);
    }
    return out;
}

// A drum's skin: a sine from `from_hz` gliding to `to_hz` over the first 60 ms, decaying
// over `decay` seconds; a beater's click first when asked.
std::vector<float> skin(double from_hz, double to_hz, double decay, bool beater = false)
{
    std::vector<float> out(static_cast<size_t>(0.8 * analysis_rate));
    double phase = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double>(i) / analysis_rate;
        const double hz = to_hz + (from_hz - to_hz) * std::exp(-t / 0.02);
        phase += 2 * std::numbers::pi * hz / analysis_rate;
        out[i] = static_cast<float>(0.6 * std::exp(-t / decay) * std::sin(phase));
    }
    if (beater)
    {
        const auto click = noise(0.004, 0.8, 9);
        for (size_t i = 0; i < click.size(); ++i)
            out[i] += click[i];
    }
    return out;
}
} // namespace

TEST(SimilarityCues, CountTheBurstsOfAClapAndOneOfAHit)
{
    struct Case
    {
        const char* name;
        std::vector<float> mono;
        int bursts;
    };
    const std::vector<Case> cases{
        {"a clap of three bursts", bursts_of_noise({0.0, 0.01, 0.02}, 0.06, 1), 3},
        {"a clap of two", bursts_of_noise({0.0, 0.012}, 0.06, 2), 2},
        {"a single noise hit", bursts_of_noise({0.0}, 0.06, 3), 1},
        {"a kick's low skin, no bursts for its cycles", skin(120, 50, 0.3), 1},
        {"silence", std::vector<float>(22050, 0.0f), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(early_bursts(c.mono, 0), c.bursts) << c.name;
    EXPECT_GT(early_flutter(cases[0].mono, 0), 2 * early_flutter(cases[2].mono, 0));
}

TEST(SimilarityCues, ASkinsPitchAndGlide)
{
    const auto kick = low_pitch(skin(150, 55, 0.3), 0);
    const auto tom = low_pitch(skin(130, 120, 0.5), 0);
    EXPECT_NEAR(kick.start_hz, 60, 15); // the strike's frame is mostly the settled pitch
    EXPECT_LT(kick.glide_octaves, 0.05);
    EXPECT_NEAR(tom.start_hz, 121, 8);
    EXPECT_NEAR(tom.glide_octaves, 0, 0.05);
    EXPECT_GT(tom.strength, 0.5);
    EXPECT_LT(low_pitch(noise(0.5, 0.5, 4), 0).strength, 0.2);
    EXPECT_EQ(low_pitch(std::vector<float>(4096, 0.0f), 0).start_hz, 0);
}

TEST(SimilarityCues, ABeatersClickAndACymbalsRing)
{
    EXPECT_GT(click_share(skin(125, 120, 0.3, true), 0), 0.5);
    EXPECT_LT(click_share(skin(125, 120, 0.3), 0), 0.2);

    // 10 ms blocks falling 20 dB a second: 40 dB under the loudest after 2 s.
    std::vector<double> power(500);
    for (size_t b = 0; b < power.size(); ++b)
        power[b] = std::pow(10.0, -2.0 * static_cast<double>(b) * 0.01);
    power[0] = power[1] / 2; // the rise
    EXPECT_NEAR(ring_seconds(power, 1, -40, 0.01), 2.0, 0.02);
    EXPECT_NEAR(ring_seconds(power, 1, -10, 0.01), 0.5, 0.02);
    EXPECT_EQ(ring_seconds(power, power.size(), -40, 0.01), 0);
    EXPECT_EQ(ring_seconds({}, 0, -40, 0.01), 0);
}

// The cues reach the vector: a clap finds another clap before a single hit of the same
// noise and tail, and a kick another kick before a tom.
TEST(SimilarityCues, TheVectorPartsClapFromHitAndKickFromTom)
{
    const auto clap = similarity_vector(bursts_of_noise({0.0, 0.01, 0.02}, 0.08, 5));
    const auto other_clap = similarity_vector(bursts_of_noise({0.0, 0.011, 0.021}, 0.08, 6));
    const auto hit = similarity_vector(bursts_of_noise({0.0}, 0.08, 7));
    EXPECT_LT(similarity_distance(clap, other_clap, similarity_dimensions),
              0.5 * similarity_distance(clap, hit, similarity_dimensions));

    const auto kick = similarity_vector(skin(160, 55, 0.25, true));
    const auto other_kick = similarity_vector(skin(150, 52, 0.27, true));
    const auto tom = similarity_vector(skin(135, 125, 0.3, true));
    for (const int dimensions : {coarse_similarity_dimensions, similarity_dimensions})
        EXPECT_LT(similarity_distance(kick, other_kick, dimensions), 0.5 * similarity_distance(kick, tom, dimensions))
            << dimensions << " dimensions";
}

// A tone's flatness is far under noise's, and rounding to 16 bits (its noise floor 96 dB
// down) leaves the vector as it was.
TEST(SimilarityCues, AFlatnessThatDoesNotHangOnTheNoiseFloor)
{
    const auto tone = chord({57, 61, 64}, 1.5);
    auto rounded = tone;
    for (auto& sample : rounded)
        sample = std::round(sample * 32767.0f) / 32767.0f;
    const auto exact = similarity_vector(tone);
    const auto coarse = similarity_vector(rounded);
    for (size_t i = 0; i < exact.size(); ++i)
        EXPECT_NEAR(coarse[i], exact[i], 0.01) << "entry " << i;
    EXPECT_GT(similarity_distance(exact, similarity_vector(noise(1.5, 0.3, 8, 0.5)), similarity_dimensions), 3);
}

TEST(SimilarityCues, HostileAudioGivesFiniteCues)
{
    for (auto& clip : hostile_clips())
    {
        const auto mono = mono_at_analysis_rate(clip.view());
        for (const size_t onset : {size_t{0}, mono.size() / 2, mono.size(), mono.size() + 10})
        {
            const auto pitch = low_pitch(mono, onset);
            EXPECT_GE(early_bursts(mono, onset), 0) << clip.name;
            EXPECT_TRUE(std::isfinite(early_flutter(mono, onset))) << clip.name;
            EXPECT_TRUE(std::isfinite(pitch.start_hz) && std::isfinite(pitch.glide_octaves)
                        && std::isfinite(pitch.strength))
                << clip.name;
            EXPECT_TRUE(std::isfinite(click_share(mono, onset))) << clip.name;
        }
    }
}
} // namespace vantrel::analysis

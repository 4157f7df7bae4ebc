/*
 * Compares synthetic sounds by the distance between their vectors, mostly as a ratio of two
 * distances, so a uniform change of the distance's scale leaves those checks standing. The rest
 * holds the vector to a fixed length, bounded entries and finite values, whatever audio comes in.
 */
#include "AnalysisFixtures.h"

#include "analysis/Similarity.h"

#include <gtest/gtest.h>

namespace vantrel::analysis
{
using namespace fixtures;

TEST(Similarity, TwoTonesAreNearerEachOtherThanAToneAndANoiseBurst)
{
    const auto low = similarity_vector(harmonic_tone(220, 1.0, analysis_rate, 8, 0.4));
    const auto higher = similarity_vector(harmonic_tone(262, 1.0, analysis_rate, 8, 0.4, 0.3));
    const auto burst = similarity_vector(noise(1.0, 0.5, 11, 0.1));
    for (const int dimensions : {coarse_similarity_dimensions, similarity_dimensions})
        EXPECT_LT(similarity_distance(low, higher, dimensions), 0.5 * similarity_distance(low, burst, dimensions))
            << dimensions << " dimensions";
}

TEST(Similarity, AShortAndALongNoiseAreApartAndLevelDoesNotMatter)
{
    // The two hats differ tenfold in their second argument and also in seed, so their closeness
    // cannot come from equal samples.
    const auto hat = similarity_vector(noise(1.0, 0.5, 1, 0.03));
    const auto quieter_hat = similarity_vector(noise(1.0, 0.05, 2, 0.03));
    const auto cymbal = similarity_vector(noise(3.0, 0.5, 3, 1.0));
    EXPECT_LT(similarity_distance(hat, quieter_hat, similarity_dimensions),
              0.3 * similarity_distance(hat, cymbal, similarity_dimensions));
}

TEST(Similarity, TheVectorHasItsLengthAndScaledEntries)
{
    const auto tone = similarity_vector(harmonic_tone(440, 1.0));
    ASSERT_EQ(tone.size(), static_cast<size_t>(similarity_dimensions));
    for (const float entry : tone)
        EXPECT_LT(std::abs(entry), 10.0f);
    // Exact equality is sound here: equal finite entries differ by exactly zero, with no rounding.
    EXPECT_EQ(similarity_distance(tone, tone, similarity_dimensions), 0.0f);
}

TEST(Similarity, HostileAudioGivesAFiniteVectorOfTheSameLength)
{
    const auto silence = similarity_vector({});
    for (auto& clip : hostile_clips())
    {
        const auto vector = similarity_vector(mono_at_analysis_rate(clip.view()));
        ASSERT_EQ(vector.size(), static_cast<size_t>(similarity_dimensions)) << clip.name;
        for (const float entry : vector)
            EXPECT_TRUE(std::isfinite(entry)) << clip.name;
        // Vector equality also proves that no entry is NaN, since NaN never equals itself. Both
        // clips must give just what empty input gives.
        if (clip.name == "no frames" || clip.name == "NaN")
            EXPECT_EQ(vector, silence) << clip.name;
    }
}
} // namespace vantrel::analysis

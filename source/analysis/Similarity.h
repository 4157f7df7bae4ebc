#pragma once

#include <array>
#include <span>
#include <vector>

namespace vantrel::analysis
{
// What is measured of a sound for similarity: brightness, noisiness, decay, the shares of
// lows and highs, the attack's brightness, how much of it is partials, the rise; the
// spectrum's shape (12 cosine terms of 16 mel band levels); the level at 8 times from
// 10 ms to 1.28 s; the first 70 ms' shape; the decays of four band groups; where the
// lows' weight sits; when the energy comes on average; how much of the lows is partials;
// then the cues for the pairs the rest confuses (SimilarityCues.h): the highs' decay
// against the lows', the spectrum's flatness over all and in the highs, a skin's pitch,
// glide and strength, a clap's bursts and flutter, the ring over all and in the highs, a
// beater's click.
inline constexpr int measured_similarity_features = 58;
using SimilarityFeatures = std::array<float, measured_similarity_features>;

// As measured (octaves, shares, log seconds, dB / 20), before scaling.
SimilarityFeatures raw_similarity_features(std::span<const float> mono);
// Each scaled by fixed constants to about zero mean and unit spread over a broad library
// of sounds (SimilarityScales.h), so that plain Euclidean distance weighs them alike;
// bounded softly at three spreads, and the spectra's finer terms weighed down, so that
// neither one far-out figure nor one group of entries outweighs the rest.
SimilarityFeatures scaled_similarity_features(std::span<const float> mono);

// The similarity vector holds the scaled features, those that tell kinds of drum sound
// apart best first, so that its first coarse_similarity_dimensions entries alone give a
// useful distance (tonal_bench --select chose the order on half of the drum kits).
inline constexpr int similarity_dimensions = measured_similarity_features;

// The vector of one channel at analysis_rate. Silence gives the vector of silence, never
// NaN.
std::vector<float> similarity_vector(std::span<const float> mono);
float similarity_distance(std::span<const float> a, std::span<const float> b, int dimensions);
} // namespace vantrel::analysis

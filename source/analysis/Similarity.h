#pragma once

#include <array>
#include <span>
#include <vector>

namespace vantrel::analysis
{
// How long the similarity vector is. Its first coarse_similarity_dimensions entries sum
// the sound up alone: brightness, noisiness, decay, the shares of lows and highs, the
// attack's brightness, how much of it is partials, the rise. Then the spectrum's shape
// (12 cosine terms of 16 mel band levels), the level at 8 times from 10 ms to 1.28 s, the
// first 70 ms' shape, the decays of four band groups, and where the lows' weight sits.
inline constexpr int similarity_dimensions = 45;
using SimilarityFeatures = std::array<float, similarity_dimensions>;

// The features as measured (octaves, shares, log seconds, dB / 20), before scaling.
SimilarityFeatures raw_similarity_features(std::span<const float> mono);

// The features of one channel at analysis_rate, each scaled by fixed constants to about
// zero mean and unit spread over a broad library of sounds, so that plain Euclidean
// distance weighs them alike. Silence gives the vector of silence, never NaN.
std::vector<float> similarity_vector(std::span<const float> mono);
float similarity_distance(std::span<const float> a, std::span<const float> b, int dimensions);
} // namespace vantrel::analysis

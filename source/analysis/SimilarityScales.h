#pragma once

#include "analysis/Similarity.h"

namespace vantrel::analysis
{
// Each raw similarity feature's mean and standard deviation over the 165 Sonic Pi samples
// (tonal_bench --scales prints them), a library apart from the drum kits the vector is
// measured on: fixed, so that a vector means the same in every library and never moves
// when a library grows.
inline constexpr SimilarityFeatures similarity_means = {
    -0.852f,  0.03045f,  -0.5709f, -0.9889f,  -2.227f,  -0.853f,   0.3406f, -1.159f,   1.436f,   0.006272f,
    0.3439f,  -0.03371f, 0.2342f,  -0.03862f, 0.143f,   -0.03927f, 0.1294f, 0.0092f,   0.05409f, -0.03668f,
    -0.3871f, -0.3343f,  -0.4393f, -0.5883f,  -0.9162f, -1.509f,   -2.149f, -2.751f,   1.436f,   0.01968f,
    0.3632f,  -0.02001f, 0.2395f,  -0.03291f, 0.1478f,  -0.03539f, 0.1118f, -0.02334f, 0.04483f, -0.03631f,
    -0.5723f, -0.7299f,  -0.7793f, -0.767f,   0.9317f,  -0.8078f,  0.3556f, -0.1947f,  -2.461f,  -1.164f,
    0.2362f,  0.02617f,  0.4325f,  1.303f,    0.7723f,  -0.2297f,  -0.254f, -0.9337f};
inline constexpr SimilarityFeatures similarity_spreads = {
    1.881f,  0.0477f, 0.544f,  1.061f,  0.8915f, 1.892f,  0.2069f, 0.8698f, 1.418f,  0.9094f, 0.5965f, 0.4287f,
    0.3844f, 0.3398f, 0.3359f, 0.3313f, 0.2689f, 0.3135f, 0.2066f, 0.2368f, 0.4489f, 0.3942f, 0.4936f, 0.7258f,
    1.054f,  1.424f,  1.58f,   1.573f,  1.455f,  0.9313f, 0.6484f, 0.4449f, 0.3778f, 0.3394f, 0.3331f, 0.3493f,
    0.289f,  0.3182f, 0.2405f, 0.2237f, 0.4506f, 0.4919f, 0.5156f, 0.492f,  0.926f,  0.7383f, 0.2048f, 0.5201f,
    1.076f,  0.637f,  0.9076f, 0.8606f, 0.3608f, 0.646f,  0.5344f, 0.5776f, 0.5866f, 0.886f};
} // namespace vantrel::analysis

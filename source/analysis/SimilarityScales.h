#pragma once

#include "analysis/Similarity.h"

namespace vantrel::analysis
{
// Each raw similarity feature's mean and standard deviation over the 165 Sonic Pi samples
// (tonal_bench --scales prints them), a library apart from the drum kits the vector is
// measured on: fixed, so that a vector means the same in every library and never moves
// when a library grows.
inline constexpr SimilarityFeatures similarity_means = {
    -0.852f,  0.03045f, -0.5709f, -0.9889f, -2.227f,  -0.853f,   0.3406f,   -1.159f,  0.7431f,  0.4937f,  0.3805f,
    0.3125f,  0.2251f,  0.1395f,  0.1277f,  0.02841f, -0.06508f, -0.09638f, -0.1645f, -0.2351f, -0.2779f, -0.3459f,
    -0.4561f, -0.8096f, -0.3871f, -0.3343f, -0.4393f, -0.5883f,  -0.9162f,  -1.509f,  -2.149f,  -2.751f};
inline constexpr SimilarityFeatures similarity_spreads = {
    1.881f,  0.0477f, 0.544f,  1.061f,  0.8915f, 1.892f,  0.2069f, 0.8698f, 0.9901f, 0.7225f, 0.6123f,
    0.5402f, 0.5159f, 0.4107f, 0.3728f, 0.3334f, 0.3085f, 0.3402f, 0.392f,  0.399f,  0.4296f, 0.5348f,
    0.4745f, 0.4217f, 0.4489f, 0.3942f, 0.4936f, 0.7258f, 1.054f,  1.424f,  1.58f,   1.573f};
} // namespace vantrel::analysis

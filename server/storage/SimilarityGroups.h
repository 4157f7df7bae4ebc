#pragma once

#include <cstddef>
#include <vector>

namespace vantrel::server
{
// Vectors of one length laid end to end: vector i is values[i * length, (i + 1) * length).
struct VectorRows
{
    size_t length = 0;
    std::vector<float> values;

    size_t count() const { return length == 0 ? 0 : values.size() / length; }
    const float* row(size_t i) const { return values.data() + i * length; }
};

// The centres of `groups` groups of similar vectors (k-means, Lloyd's steps from vectors
// drawn at random, learnt on a sample of them), the same for the same rows.
VectorRows similarity_group_centres(const VectorRows& rows, size_t groups);
// The index of the centre nearest each row (Euclidean).
std::vector<int> nearest_centres(const VectorRows& rows, const VectorRows& centres);
} // namespace vantrel::server

/*
 * Groups vectors by likeness with k-means, then tells which group a vector falls in. The centres
 * are learnt on a shuffled sample of the rows, in rounds that assign each sampled row to its
 * nearest centre and then move each centre to the mean of its rows. The same nearest-centre search
 * places rows in nearest_centres. Nothing is kept between calls, so the caller carries the centres
 * from one function to the other.
 */
#include "storage/SimilarityGroups.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>

namespace vantrel::server
{
namespace
{
// Enough of each group's members to place its centre; more only costs time.
constexpr size_t sample_per_group = 40;
constexpr int lloyd_steps = 10;

float squared_distance(const float* a, const float* b, size_t length)
{
    float sum = 0;
    for (size_t d = 0; d < length; ++d)
    {
        const float difference = a[d] - b[d];
        sum += difference * difference;
    }
    return sum;
}

// Squared distances rank the same as true ones and need no square root. On a tie the lower index
// stays, and with no centres the result is still 0.
int nearest(const float* row, const VectorRows& centres)
{
    int best = 0;
    float best_distance = std::numeric_limits<float>::infinity();
    for (size_t c = 0; c < centres.count(); ++c)
    {
        const auto distance = squared_distance(row, centres.row(c), centres.length);
        if (distance < best_distance)
        {
            best_distance = distance;
            best = static_cast<int>(c);
        }
    }
    return best;
}

VectorRows rows_at(const VectorRows& rows, const std::vector<size_t>& indices)
{
    VectorRows chosen{rows.length, {}};
    chosen.values.reserve(indices.size() * rows.length);
    for (const auto i : indices)
        chosen.values.insert(chosen.values.end(), rows.row(i), rows.row(i) + rows.length);
    return chosen;
}
} // namespace

VectorRows similarity_group_centres(const VectorRows& rows, size_t groups)
{
    // The starting centres are separate rows, so there can be no more groups than rows: 50 groups
    // asked of 30 rows become 30.
    groups = std::min(groups, rows.count());
    if (groups == 0)
        return {rows.length, {}};
    std::mt19937 random(20270104);
    std::vector<size_t> order(rows.count());
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), random);
    // With 10 groups, 1000 rows are cut to 400, while 300 rows all stay. At least one row per
    // group remains, as groups is at most the row count.
    order.resize(std::min(order.size(), groups * sample_per_group));
    const auto sample = rows_at(rows, order);
    // The sample is in random order: its first rows are the centres to start from.
    VectorRows centres{rows.length, {sample.values.begin(), sample.values.begin() + groups * rows.length}};

    std::vector<double> sums(centres.values.size());
    std::vector<size_t> members(groups);
    for (int step = 0; step < lloyd_steps; ++step)
    {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(members.begin(), members.end(), size_t{0});
        for (size_t i = 0; i < sample.count(); ++i)
        {
            const auto c = static_cast<size_t>(nearest(sample.row(i), centres));
            ++members[c];
            for (size_t d = 0; d < rows.length; ++d)
                sums[c * rows.length + d] += sample.row(i)[d];
        }
        // A group left empty keeps its centre.
        for (size_t c = 0; c < groups; ++c)
            if (members[c] > 0)
                for (size_t d = 0; d < rows.length; ++d)
                    centres.values[c * rows.length + d] =
                        static_cast<float>(sums[c * rows.length + d] / static_cast<double>(members[c]));
    }
    return centres;
}

// Both arguments must have the same vector length, since the search reads centres.length floats
// from each row.
std::vector<int> nearest_centres(const VectorRows& rows, const VectorRows& centres)
{
    std::vector<int> nearest_of(rows.count());
    for (size_t i = 0; i < rows.count(); ++i)
        nearest_of[i] = nearest(rows.row(i), centres);
    return nearest_of;
}
} // namespace vantrel::server

#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace vantrel
{
struct SlicePlan
{
    std::set<uint8_t> notes;
    uint64_t start_sample = 0;
    uint64_t playable_length = 0;
};

// Where a loop of num_samples samples is cut for a tempo and a slice length in beats,
// and which notes play each cut. Empty when no slice can be made.
std::vector<SlicePlan> plan_loop_slices(uint64_t num_samples, double sample_rate, double bpm, double slice_beats,
                                        uint8_t root_note);
} // namespace vantrel

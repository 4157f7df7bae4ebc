#pragma once

#include <cstddef>
#include <span>

namespace vantrel::analysis
{
// Cues for the pairs of drum sounds that a spectrum's shape and level alone confuse, each
// of one channel at analysis_rate and from `onset` (a sample index) on.

// A clap is several bursts of noise in its first 30 ms or so, a hit one: the bursts
// counted in the highs' level (1 ms steps) over the first 40 ms, each rising at least
// 6 dB out of a dip after the last; 0 for silence.
int early_bursts(std::span<const float> mono, size_t onset);

// How the highs' level jumps about in the first 30 ms: the mean rise in dB from one
// 1 ms step to the next, a clap's flutter above a hit's smooth fall.
double early_flutter(std::span<const float> mono, size_t onset);

// The strongest low partial (30 to 500 Hz) of a drum's skin at its strike and 200 ms on:
// a kick's starts lower than a tom's and falls further.
struct LowPitch
{
    double start_hz = 0;      // 0: no low partial
    double glide_octaves = 0; // later against the start, negative when falling
    double strength = 0;      // its share of the strike's energy
};
LowPitch low_pitch(std::span<const float> mono, size_t onset);

// A kick's beater clicks before its skin sounds: the highs' energy (the second
// difference's) in the first 10 ms against that in the first 100 ms.
double click_share(std::span<const float> mono, size_t onset);

// The seconds from the loudest block of `power` (mean squares of blocks of
// `block_seconds`) to the last one within `below_db` of it: a cymbal's ring, far longer
// than a hi-hat's.
double ring_seconds(std::span<const double> power, size_t loudest, double below_db, double block_seconds);
} // namespace vantrel::analysis

#pragma once

#include "analysis/SampleAnalysis.h"

#include <optional>
#include <span>
#include <vector>

namespace vantrel::analysis
{
// Tempi a loop may have, in beats a minute.
inline constexpr double slowest_loop_bpm = 60;
inline constexpr double fastest_loop_bpm = 200;
// Beats a loop may span. A loop is found by its hits recurring a whole number of beats
// later, so one of a single beat, which has no such lag, is taken for a one-shot.
inline constexpr int fewest_loop_beats = 1;
inline constexpr int most_loop_beats = 64;

// What the audio says of a sample with no tempo given or named: a loop (it repeats and
// spans a whole number of beats at a plausible tempo) and its tempo, or a one-shot.
struct KindAndTempo
{
    bool loop = false;
    std::optional<double> bpm; // loops only
    int beats = 0;             // the loop's length in beats
    // The tempo the hits recur at best, loop or not; none without enough hits.
    std::optional<double> likeliest_bpm;
};

// From mono audio at analysis_rate and its onsets (detect_onsets).
KindAndTempo estimate_kind_and_tempo(std::span<const float> mono, const std::vector<Onset>& onsets);
KindAndTempo estimate_kind_and_tempo(const AudioView& audio);
} // namespace vantrel::analysis

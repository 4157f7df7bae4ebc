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
// Beats a loop may span. A loop is found by its hits or its spectral envelope recurring a
// whole number of beats later, so one of a single beat, which has no such lag, is taken for
// a one-shot.
inline constexpr int fewest_loop_beats = 1;
inline constexpr int most_loop_beats = 64;

// What the kind was decided by, at the likeliest beat count (kept for the benchmark's
// reader: how near each sample is to being called the other kind).
struct LoopCues
{
    int beats = 0;
    double tempo_likelihood = 0;    // 0 .. 1, how usual the tempo and beat count are
    size_t hits = 0;                // onsets kept at the default sensitivity
    double hit_recurrence = 0;      // how much more the hits recur on the beats (or every
                                    // half or quarter of the length) than off them
    double envelope_recurrence = 0; // the same of the spectral envelope
    double share_with_hits = 0;     // of eighths of the length
    double share_sustained = 0;     // of eighths within 20 dB of the loudest
    double end_level_db = -120;     // the last sixteenth against the loudest
    double seam = 0;                // the jump from the end to the start, 1 as elsewhere
};

// What a loop needs (tuned on Sonic Pi's samples; Hydrogen's hits are held out). Either its
// hits recur on its beats, or every half or quarter of its length: enough of them, in most eighths of its length, with
// a level in most eighths within 20 dB of its loudest, and a beat contrast that, weighed by how usual the tempo is,
// reaches hit_evidence. Or it is sustained material made to repeat: its spectral envelope recurs on its beats (weighed
// alike), it ends near its loudest level, and its end runs on into its start with no larger a jump than most of its
// moves.
struct LoopThresholds
{
    size_t fewest_hits = 4;
    double hit_evidence = 0.125;
    double share_with_hits = 0.6;
    double share_sustained = 0.75;
    double envelope_evidence = 0.1;
    double end_level_db = -20;
    double seam = 2.5;
};

bool is_loop(const LoopCues& cues, const LoopThresholds& needs = {});

// What the audio says of a sample with no tempo given or named: a loop (it repeats and
// spans a whole number of beats at a plausible tempo) and its tempo, or a one-shot.
struct KindAndTempo
{
    bool loop = false;
    std::optional<double> bpm; // loops only
    int beats = 0;             // the loop's length in beats
    // The tempo the hits and the spectral envelope recur at best, loop or not; none when
    // nothing recurs.
    std::optional<double> likeliest_bpm;
    LoopCues cues;
};

// From mono audio at analysis_rate and its onsets (detect_onsets).
KindAndTempo estimate_kind_and_tempo(std::span<const float> mono, const std::vector<Onset>& onsets);
KindAndTempo estimate_kind_and_tempo(const AudioView& audio);
} // namespace vantrel::analysis

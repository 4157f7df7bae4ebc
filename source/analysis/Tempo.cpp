#include "analysis/Tempo.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/Onsets.h"

#include <algorithm>
#include <cmath>

namespace vantrel::analysis
{
namespace
{
// How far from a grid position an onset may lie and still be on it.
constexpr double grid_tolerance = 0.03;
// How long after an onset its level is measured: its accent.
constexpr double accent_span = 0.04;
// Tempi nearer this, in octaves of this spread, are the likelier.
constexpr double usual_bpm = 120;
constexpr double usual_spread_octaves = 0.5;
// What a loop needs (tuned on Sonic Pi's samples; Hydrogen's hits are held out): hits, most
// of their accent on its sixteenths, hits in most eighths of its length, and a level in
// most eighths within 20 dB of its loudest.
constexpr size_t fewest_loop_hits = 4;
constexpr double least_share_on_grid = 0.6;
constexpr int segments = 8;
constexpr double least_share_with_hits = 0.6;
constexpr double least_share_sustained = 0.75;

struct Hit
{
    double time;
    double accent; // 0 .. 1, the loudest hit 1
};

// The onsets kept at the default sensitivity, each with the level of the sound it starts.
std::vector<Hit> accented_hits(std::span<const float> mono, const std::vector<Onset>& onsets)
{
    std::vector<Hit> hits;
    const auto span = static_cast<size_t>(accent_span * analysis_rate);
    double loudest = 0;
    for (const auto& onset : onsets_at_sensitivity(onsets, default_onset_sensitivity))
    {
        const auto from = std::min(mono.size(), static_cast<size_t>(onset.time * analysis_rate));
        const auto to = std::min(mono.size(), from + span);
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += static_cast<double>(mono[i]) * mono[i];
        const double level = to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
        hits.push_back({onset.time, level});
        loudest = std::max(loudest, level);
    }
    for (auto& hit : hits)
        hit.accent = loudest > 0 ? hit.accent / loudest : 0;
    return hits;
}

// The accent on each of `positions` equal steps of `length` seconds from the start: the
// loudest hit within the tolerance, or 0.
std::vector<double> grid_accents(const std::vector<Hit>& hits, double length, int positions)
{
    const double step = length / positions;
    const double tolerance = std::min(grid_tolerance, step / 4);
    std::vector<double> accents(static_cast<size_t>(positions), 0.0);
    for (const auto& hit : hits)
    {
        const double at = hit.time / step;
        const auto nearest = static_cast<int64_t>(std::lround(at));
        if (std::abs(at - static_cast<double>(nearest)) * step > tolerance)
            continue;
        auto& accent = accents[static_cast<size_t>(nearest % positions)];
        accent = std::max(accent, hit.accent);
    }
    return accents;
}

double mean_of(const std::vector<double>& values, size_t first, size_t stride)
{
    double sum = 0;
    size_t count = 0;
    for (size_t i = first; i < values.size(); i += stride, ++count)
        sum += values[i];
    return count > 0 ? sum / static_cast<double>(count) : 0;
}

// The share of the hits' accent that lies on the sixteenths of a grid of `beats` beats.
double share_on_sixteenths(const std::vector<Hit>& hits, double length, int beats)
{
    const double step = length / (4 * beats);
    const double tolerance = std::min(grid_tolerance, step / 4);
    double on = 0, all = 0;
    for (const auto& hit : hits)
    {
        const double at = hit.time / step;
        all += hit.accent;
        if (std::abs(at - std::round(at)) * step <= tolerance)
            on += hit.accent;
    }
    return all > 0 ? on / all : 0;
}

// The share of `segments` equal parts of the audio that hold a hit, and the share whose
// level is within 20 dB of the loudest part's: a loop goes on to its end, a one-shot dies.
double share_with_hits(const std::vector<Hit>& hits, double length, int parts)
{
    std::vector<bool> held(static_cast<size_t>(parts), false);
    for (const auto& hit : hits)
        held[static_cast<size_t>(std::clamp(static_cast<int>(hit.time / length * parts), 0, parts - 1))] = true;
    return static_cast<double>(std::count(held.begin(), held.end(), true)) / parts;
}

double share_sustained(std::span<const float> mono, int parts)
{
    std::vector<double> energy(static_cast<size_t>(parts), 0.0);
    for (size_t i = 0; i < mono.size(); ++i)
        energy[i * static_cast<size_t>(parts) / mono.size()] += static_cast<double>(mono[i]) * mono[i];
    const double loudest = *std::max_element(energy.begin(), energy.end());
    if (!(loudest > 0))
        return 0;
    return static_cast<double>(std::count_if(energy.begin(), energy.end(), [&](double e) { return e >= 0.01 * loudest; })) / segments;
}
} // namespace

KindAndTempo estimate_kind_and_tempo(std::span<const float> mono, const std::vector<Onset>& onsets)
{
    const double length = static_cast<double>(mono.size()) / analysis_rate;
    const double shortest = fewest_loop_beats * 60 / fastest_loop_bpm;
    const double longest = most_loop_beats * 60 / slowest_loop_bpm;
    if (!(length >= shortest && length <= longest))
        return {};
    const auto hits = accented_hits(mono, onsets);
    if (hits.size() < 2)
        return {};

    // The beat counts the length allows, each scored by how strongly its beats are hit;
    // whole bars of four are a little likelier than other counts.
    int best = 0;
    double best_score = -1;
    for (int beats = fewest_loop_beats; beats <= most_loop_beats; ++beats)
    {
        const double bpm = 60 * beats / length;
        if (bpm < slowest_loop_bpm || bpm > fastest_loop_bpm)
            continue;
        const auto accents = grid_accents(hits, length, beats);
        const double score = mean_of(accents, 0, 1) * (beats % 4 == 0 ? 1.0 : 0.8);
        if (score > best_score)
        {
            best_score = score;
            best = beats;
        }
    }
    if (best == 0)
        return {};
    // Of the octave the best count belongs to, the tempo whose beats are hit hardest,
    // weighed by how usual that tempo is: halving the beat never loses a hit, so a slower
    // tempo must be as strongly hit as its double is, and then some, to win.
    int beats = best;
    while (beats % 2 == 0 && 60 * (beats / 2) / length >= slowest_loop_bpm)
        beats /= 2;
    const auto weighed = [&](int count) {
        const double octaves = std::log2(60 * count / length / usual_bpm);
        return mean_of(grid_accents(hits, length, count), 0, 1)
            * std::exp(-octaves * octaves / (2 * usual_spread_octaves * usual_spread_octaves));
    };
    for (int faster = beats * 2; 60 * faster / length <= fastest_loop_bpm; faster *= 2)
        if (weighed(faster) > weighed(beats))
            beats = faster;

    // A loop's hits go on to its end, on the sixteenths of its tempo; a one-shot's die away
    // or fall anywhere.
    const bool loop = hits.size() >= fewest_loop_hits && share_on_sixteenths(hits, length, beats) >= least_share_on_grid
        && share_with_hits(hits, length, segments) >= least_share_with_hits
        && share_sustained(mono, segments) >= least_share_sustained;
    KindAndTempo result;
    result.loop = loop;
    if (loop)
    {
        result.bpm = 60 * beats / length;
        result.beats = beats;
    }
    return result;
}

KindAndTempo estimate_kind_and_tempo(const AudioView& audio)
{
    const auto mono = mono_at_analysis_rate(audio);
    return estimate_kind_and_tempo(std::span<const float>(mono), detect_onsets(std::span<const float>(mono)));
}
} // namespace vantrel::analysis

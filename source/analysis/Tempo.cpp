#include "analysis/Tempo.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/Onsets.h"

#include <algorithm>
#include <cmath>

namespace vantrel::analysis
{
namespace
{
// How long after an onset its level is measured: its accent.
constexpr double accent_span = 0.04;
// How far a played hit may stray from where the beat puts it.
constexpr double timing_spread = 0.015;
constexpr double lag_step = 0.001;
// Tempi nearer this, in octaves of this spread, are the likelier; and whole bars of four
// beats likelier than other counts.
constexpr double usual_bpm = 120;
constexpr double usual_spread_octaves = 0.5;
constexpr double other_than_bars = 0.8;
// What a loop needs (tuned on Sonic Pi's samples; Hydrogen's hits are held out): hits, that
// recur a beat later more than a beat and three eighths of one later, in most eighths of
// its length, with a level in most eighths within 20 dB of its loudest.
constexpr size_t fewest_loop_hits = 4;
constexpr double least_beat_contrast = 0.15;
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

// How alike the hits are to themselves shifted by a lag, the audio wrapping round as a loop
// does: 1 when every hit meets one as strong. Pairs of hits are counted once, by their
// distance in milliseconds, then spread by how far a hit may stray.
class Periodicity
{
public:
    Periodicity(const std::vector<Hit>& hits, double length)
        : bins(std::max<size_t>(1, static_cast<size_t>(std::lround(length / lag_step))))
    {
        std::vector<double> pairs(bins, 0.0);
        double self = 0;
        for (const auto& a : hits)
        {
            self += a.accent * a.accent;
            for (const auto& b : hits)
                pairs[bin_of(b.time - a.time)] += a.accent * b.accent;
        }
        const auto reach = static_cast<int64_t>(std::ceil(3 * timing_spread / lag_step));
        std::vector<double> kernel;
        for (int64_t k = -reach; k <= reach; ++k)
        {
            const double d = static_cast<double>(k) * lag_step;
            kernel.push_back(std::exp(-d * d / (2 * timing_spread * timing_spread)));
        }
        likeness.assign(bins, 0.0);
        const auto count = static_cast<int64_t>(bins);
        for (int64_t i = 0; i < count; ++i)
            if (pairs[static_cast<size_t>(i)] != 0)
                for (int64_t k = -reach; k <= reach; ++k)
                    likeness[static_cast<size_t>(((i + k) % count + count) % count)] +=
                        pairs[static_cast<size_t>(i)] * kernel[static_cast<size_t>(k + reach)];
        if (self > 0)
            for (auto& value : likeness)
                value /= self;
    }

    double at(double lag) const { return likeness[bin_of(lag)]; }

private:
    size_t bin_of(double lag) const
    {
        const auto count = static_cast<int64_t>(bins);
        const auto bin = static_cast<int64_t>(std::lround(lag / lag_step));
        return static_cast<size_t>((bin % count + count) % count);
    }

    size_t bins;
    std::vector<double> likeness;
};

// How much more the hits recur a whole number of beats later than off the beat's grid
// (three eighths of a beat from it): high when `beats` divides the audio as it repeats.
double beat_contrast(const Periodicity& periodicity, double length, int beats)
{
    if (beats < 2)
        return 0;
    const double beat = length / beats;
    double sum = 0;
    for (int k = 1; k < beats; ++k)
    {
        const double on = periodicity.at(k * beat);
        const double off = 0.5 * (periodicity.at((k + 0.375) * beat) + periodicity.at((k - 0.375) * beat));
        sum += on - off;
    }
    return sum / (beats - 1);
}

double likelihood_of_tempo(double bpm, int beats)
{
    const double octaves = std::log2(bpm / usual_bpm);
    return std::exp(-octaves * octaves / (2 * usual_spread_octaves * usual_spread_octaves))
        * (beats % 4 == 0 ? 1.0 : other_than_bars);
}

// The share of `parts` equal parts of the audio that hold a hit.
double share_with_hits(const std::vector<Hit>& hits, double length, int parts)
{
    std::vector<bool> held(static_cast<size_t>(parts), false);
    for (const auto& hit : hits)
        held[static_cast<size_t>(std::clamp(static_cast<int>(hit.time / length * parts), 0, parts - 1))] = true;
    return static_cast<double>(std::count(held.begin(), held.end(), true)) / parts;
}

// The share of `parts` equal parts of the audio within 20 dB of the loudest: a loop goes on
// to its end, a one-shot dies away.
double share_sustained(std::span<const float> mono, int parts)
{
    std::vector<double> energy(static_cast<size_t>(parts), 0.0);
    for (size_t i = 0; i < mono.size(); ++i)
        energy[i * static_cast<size_t>(parts) / mono.size()] += static_cast<double>(mono[i]) * mono[i];
    const double loudest = *std::max_element(energy.begin(), energy.end());
    if (!(loudest > 0))
        return 0;
    return static_cast<double>(
               std::count_if(energy.begin(), energy.end(), [&](double e) { return e >= 0.01 * loudest; }))
        / parts;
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
    if (hits.size() < fewest_loop_hits)
        return {};

    // Of the beat counts the length allows, the one whose beats the hits recur on most,
    // weighed by how usual its tempo is: a beat twice as fast must find its hits on its
    // off-beats too to win over a usual slower one.
    const Periodicity periodicity(hits, length);
    int beats = 0;
    double best_score = 0, contrast = 0;
    for (int count = fewest_loop_beats; count <= most_loop_beats; ++count)
    {
        const double bpm = 60 * count / length;
        if (bpm < slowest_loop_bpm || bpm > fastest_loop_bpm)
            continue;
        const double recurring = beat_contrast(periodicity, length, count);
        const double score = recurring * likelihood_of_tempo(bpm, count);
        if (score > best_score)
        {
            best_score = score;
            beats = count;
            contrast = recurring;
        }
    }
    if (beats == 0)
        return {};
    KindAndTempo result;
    result.likeliest_bpm = 60 * beats / length;
    result.loop = contrast >= least_beat_contrast && share_with_hits(hits, length, segments) >= least_share_with_hits
        && share_sustained(mono, segments) >= least_share_sustained;
    if (result.loop)
    {
        result.bpm = result.likeliest_bpm;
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

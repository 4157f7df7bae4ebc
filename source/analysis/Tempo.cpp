#include "analysis/Tempo.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/Onsets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <qm-dsp/dsp/transforms/FFT.h>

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
constexpr int beats_a_bar = 4;
// What a loop needs is in LoopThresholds; these are the parts its cues look at.
constexpr int segments = 8;
constexpr int end_parts = 16;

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

// How much more the audio (its hits, or its spectral envelope) recurs a whole number of
// units later than off the beat's grid (three eighths of a beat from it): high when the
// audio repeats every `unit` of its `beats` beats.
template <typename Recurrence>
double beat_contrast(Recurrence& recurrence, double length, int beats, int unit)
{
    if (beats < 2 * unit || beats % unit != 0)
        return 0;
    const double beat = length / beats;
    double sum = 0;
    for (int k = unit; k < beats; k += unit)
    {
        const double on = recurrence.at(k * beat);
        const double off = 0.5 * (recurrence.at((k + 0.375) * beat) + recurrence.at((k - 0.375) * beat));
        sum += on - off;
    }
    return sum / (beats / unit - 1);
}

double likelihood_of_tempo(double bpm, int beats)
{
    const double octaves = std::log2(bpm / usual_bpm);
    return std::exp(-octaves * octaves / (2 * usual_spread_octaves * usual_spread_octaves))
        * (beats % beats_a_bar == 0 ? 1.0 : other_than_bars);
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

// The spectral envelope: the energy of log-spaced bands from 40 Hz up, 46 ms every 11.6 ms;
// frame n is centred on sample n * envelope_hop.
constexpr int envelope_frame = 1024;
constexpr int envelope_hop = 256;
constexpr int envelope_bands = 10;
constexpr double lowest_band_hz = 40;
// Band energies are compared as log(1 + compression * energy), as onsets compare spectra;
// an envelope that moves less than this, in the mean square, is steady (rounding's noise
// in DC recurs at random).
constexpr double envelope_compression = 1e4;
constexpr double least_envelope_variation = 1e-4;

using BandEnergies = std::vector<std::vector<double>>; // [band][frame]

BandEnergies band_energies(std::span<const float> mono)
{
    const size_t frames = mono.size() / envelope_hop + 1;
    std::vector<size_t> edges;
    for (int b = 0; b <= envelope_bands; ++b)
    {
        const double hz =
            lowest_band_hz * std::pow(analysis_rate / 2 / lowest_band_hz, static_cast<double>(b) / envelope_bands);
        edges.push_back(static_cast<size_t>(
            std::clamp(static_cast<int>(hz / analysis_rate * envelope_frame), 1, envelope_frame / 2)));
    }
    std::vector<double> window(envelope_frame);
    for (int i = 0; i < envelope_frame; ++i)
        window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / envelope_frame);
    FFTReal fft(envelope_frame);
    std::vector<double> input(envelope_frame), magnitude(envelope_frame);
    BandEnergies bands(envelope_bands, std::vector<double>(frames, 0.0));
    for (size_t n = 0; n < frames; ++n)
    {
        const auto first = static_cast<int64_t>(n * envelope_hop) - envelope_frame / 2;
        for (int i = 0; i < envelope_frame; ++i)
        {
            const int64_t at = first + i;
            const bool inside = at >= 0 && at < static_cast<int64_t>(mono.size());
            input[static_cast<size_t>(i)] =
                inside ? mono[static_cast<size_t>(at)] * window[static_cast<size_t>(i)] : 0.0;
        }
        fft.forwardMagnitude(input.data(), magnitude.data());
        for (size_t b = 0; b < envelope_bands; ++b)
            for (size_t k = edges[b]; k < std::max(edges[b] + 1, edges[b + 1]); ++k)
                bands[b][n] += magnitude[k] * magnitude[k];
    }
    return bands;
}

// How alike the spectral envelope is to itself shifted by a lag, wrapping round as a loop
// does: each band's compressed energy less its mean, correlated, 1 at no lag. What does not
// change (a steady drone, steady noise) recurs no more at one lag than at another; what
// does recurs where it repeats. Each whole lag in frames is summed once, when first asked.
class EnvelopeRecurrence
{
public:
    explicit EnvelopeRecurrence(const BandEnergies& energies)
        : frames(energies.empty() ? 0 : energies[0].size()), likeness(frames, not_yet)
    {
        for (const auto& energy : energies)
        {
            std::vector<double> band(frames);
            double mean = 0;
            for (size_t n = 0; n < frames; ++n)
                mean += band[n] = std::log1p(envelope_compression * energy[n]);
            mean /= static_cast<double>(std::max<size_t>(frames, 1));
            for (auto& value : band)
            {
                value -= mean;
                self += value * value;
            }
            bands.push_back(std::move(band));
        }
        if (self < least_envelope_variation * static_cast<double>(frames * bands.size()))
            self = 0;
    }

    double at(double lag_seconds)
    {
        if (frames < 2 || !(self > 0))
            return 0;
        const double lag = lag_seconds * analysis_rate / envelope_hop;
        const double whole = std::floor(lag);
        const double part = lag - whole;
        const auto below = static_cast<int64_t>(whole);
        return (1 - part) * at_frames(below) + part * at_frames(below + 1);
    }

private:
    static constexpr double not_yet = -2;

    double at_frames(int64_t lag)
    {
        const auto count = static_cast<int64_t>(frames);
        const auto wrapped = static_cast<size_t>((lag % count + count) % count);
        if (likeness[wrapped] == not_yet)
        {
            double sum = 0;
            for (const auto& band : bands)
                for (size_t n = 0; n < frames; ++n)
                    sum += band[n] * band[(n + wrapped) % frames];
            likeness[wrapped] = sum / self;
        }
        return likeness[wrapped];
    }

    size_t frames;
    std::vector<std::vector<double>> bands;
    double self = 0;
    std::vector<double> likeness;
};

// How far the spectrum jumps from the audio's last 46 ms to its first, in multiples of how
// far it moves in 46 ms elsewhere (the median of those moves, in dB): about 1 where the end
// runs on into the start, as a loop made to repeat does; large where a sound starts from
// silence or dies into it.
double seam_jump(const BandEnergies& energies, size_t samples)
{
    constexpr size_t step = envelope_frame / envelope_hop;
    constexpr size_t first = step / 2; // the first frame wholly inside the audio
    constexpr double floor_db = -60;
    constexpr double least_typical_move_db = 0.5;
    constexpr double no_seam = 100;
    if (energies.empty() || samples < 4 * envelope_frame)
        return no_seam;
    const size_t last = (samples - envelope_frame / 2) / envelope_hop;
    double loudest = 0;
    for (const auto& band : energies)
        loudest = std::max(loudest, *std::max_element(band.begin(), band.end()));
    if (!(loudest > 0))
        return no_seam;
    const double floor = loudest * std::pow(10.0, floor_db / 10);
    const auto distance = [&](size_t m, size_t n) {
        double sum = 0;
        for (const auto& band : energies)
        {
            const double db = 10 * std::log10((band[m] + floor) / (band[n] + floor));
            sum += db * db;
        }
        return std::sqrt(sum / static_cast<double>(energies.size()));
    };
    std::vector<double> moves;
    for (size_t n = first; n + step <= last; ++n)
        moves.push_back(distance(n, n + step));
    if (moves.empty())
        return no_seam;
    const auto middle = moves.begin() + static_cast<std::ptrdiff_t>(moves.size() / 2);
    std::nth_element(moves.begin(), middle, moves.end());
    return distance(last, first) / std::max(*middle, least_typical_move_db);
}

// The level of the last of `parts` equal parts of the audio against the loudest, in dB: a
// loop made to repeat goes on to its end, a one-shot dies away.
double end_level_db(std::span<const float> mono, int parts)
{
    constexpr double silent_db = -120;
    std::vector<double> energy(static_cast<size_t>(parts), 0.0);
    for (size_t i = 0; i < mono.size(); ++i)
        energy[i * static_cast<size_t>(parts) / mono.size()] += static_cast<double>(mono[i]) * mono[i];
    const double loudest = *std::max_element(energy.begin(), energy.end());
    if (!(loudest > 0))
        return silent_db;
    return std::max(silent_db, 10 * std::log10(energy.back() / loudest));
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
    const auto energy = band_energies(mono);
    KindAndTempo result;
    auto& cues = result.cues;
    cues.hits = hits.size();
    cues.share_with_hits = share_with_hits(hits, length, segments);
    cues.share_sustained = share_sustained(mono, segments);
    cues.end_level_db = end_level_db(mono, end_parts);
    cues.seam = seam_jump(energy, mono.size());

    // Of the beat counts the length allows, the one whose beats the hits and the spectral
    // envelope recur on most, weighed by how usual its tempo is: a beat twice as fast must
    // find its hits on its off-beats too to win over a usual slower one. Longer lags cannot
    // choose the count (a bar of the faster beat is half a bar of the slower), but once it
    // is chosen, audio that repeats only every half or quarter of its length (a bar whose
    // hits fall off its beats) recurs as much as audio that repeats every beat.
    const bool enough_hits = hits.size() >= LoopThresholds{}.fewest_hits;
    const Periodicity periodicity(hits, length);
    EnvelopeRecurrence envelope(energy);
    double best = 0;
    for (int count = fewest_loop_beats; count <= most_loop_beats; ++count)
    {
        const double bpm = 60 * count / length;
        if (bpm < slowest_loop_bpm || bpm > fastest_loop_bpm)
            continue;
        const double likelihood = likelihood_of_tempo(bpm, count);
        const double by_hits = enough_hits ? beat_contrast(periodicity, length, count, 1) : 0.0;
        const double by_envelope = beat_contrast(envelope, length, count, 1);
        if (const double score = (by_hits + by_envelope) * likelihood; score > best)
        {
            best = score;
            cues.beats = count;
            cues.tempo_likelihood = likelihood;
            cues.hit_recurrence = by_hits;
            cues.envelope_recurrence = by_envelope;
        }
    }
    if (cues.beats == 0)
        return result;
    for (const int parts : {2, 4})
        if (cues.beats % parts == 0)
        {
            const int unit = cues.beats / parts;
            if (enough_hits)
                cues.hit_recurrence =
                    std::max(cues.hit_recurrence, beat_contrast(periodicity, length, cues.beats, unit));
            cues.envelope_recurrence =
                std::max(cues.envelope_recurrence, beat_contrast(envelope, length, cues.beats, unit));
        }
    result.likeliest_bpm = 60 * cues.beats / length;
    result.loop = is_loop(cues);
    if (result.loop)
    {
        result.bpm = result.likeliest_bpm;
        result.beats = cues.beats;
    }
    return result;
}

bool is_loop(const LoopCues& cues, const LoopThresholds& needs)
{
    const bool hits_recur = cues.hits >= needs.fewest_hits
        && cues.hit_recurrence * cues.tempo_likelihood >= needs.hit_evidence
        && cues.share_with_hits >= needs.share_with_hits && cues.share_sustained >= needs.share_sustained;
    const bool made_to_repeat = cues.envelope_recurrence * cues.tempo_likelihood >= needs.envelope_evidence
        && cues.share_sustained >= needs.share_sustained && cues.end_level_db >= needs.end_level_db
        && cues.seam <= needs.seam;
    return cues.beats > 0 && (hits_recur || made_to_repeat);
}

KindAndTempo estimate_kind_and_tempo(const AudioView& audio)
{
    const auto mono = mono_at_analysis_rate(audio);
    return estimate_kind_and_tempo(std::span<const float>(mono), detect_onsets(std::span<const float>(mono)));
}
} // namespace vantrel::analysis

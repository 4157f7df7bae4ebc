#include "analysis/Similarity.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/SimilarityCues.h"
#include "analysis/SimilarityScales.h"
#include "analysis/Spectra.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantrel::analysis
{
namespace
{
constexpr int block = 256;       // 11.6 ms of level
constexpr int frame_size = 1024; // 46 ms spectra, 21.5 Hz apart
constexpr int frame_hop = 512;
constexpr double start_db = -30;     // a sound starts with its first block this close to its loudest
constexpr double longest_look = 2.0; // seconds of spectra: what follows a hit's first two seconds adds little
constexpr double early = 0.15;       // seconds: a hit's attack, brighter than its tail
constexpr int attack_frames = 3;     // 70 ms: the strike itself
constexpr int bands = 16;
constexpr int band_groups = 4; // of four bands each, for their own decays
constexpr double lowest_band_hz = 40;
constexpr double highest_band_hz = 10500;
constexpr double low_hz = 200;
constexpr double lowest_peak_hz = 600;
constexpr double high_hz = 6000;
constexpr double flat_high_hz = 3000;
constexpr double clear_pitch_share = 0.1; // of the strike's energy in its low partial
constexpr std::array<double, 8> envelope_times = {0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.28};
constexpr double floor_power = 1e-12;

// Where each part of the measured features starts.
constexpr size_t band_shape = 8;
constexpr size_t cepstra = 12;
constexpr size_t levels = band_shape + cepstra;
constexpr size_t attack_shape = levels + envelope_times.size();
constexpr size_t group_decays = attack_shape + cepstra;
constexpr size_t low_centroid = group_decays + band_groups;
constexpr size_t timing = low_centroid + 1;
constexpr size_t cues = timing + 2;
static_assert(cues + 11 == measured_similarity_features);

// Every measured feature, in the order tonal_bench --select added them on the drum kits
// tuned on, so that the coarse eight are the ones that tell kinds of drum apart best on
// their own: the flatness, the level at 0.32 s, the centroid, the highs' flatness, the
// lows' centroid, the spectrum's second cosine term, the low-mid bands' decay, the level
// at 20 ms. The order alone was chosen: dropping the later entries helped the kits tuned on
// but not the held-out ones.
constexpr std::array<int, similarity_dimensions> kept = {
    48, 25, 0,  49, 44, 9, 41, 21, 37, 55, 24, 30, 29, 12, 20, 26, 28, 23, 2,  3,  17, 42, 54, 33, 14, 22, 31, 35, 56,
    45, 10, 34, 5,  40, 7, 32, 53, 50, 51, 13, 1,  8,  15, 47, 16, 4,  18, 52, 43, 11, 38, 36, 27, 46, 19, 6,  57, 39};
static_assert([] {
    std::array<bool, measured_similarity_features> seen{};
    for (const int i : kept)
        seen[static_cast<size_t>(i)] = true;
    return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
}());

// The spectra's finer cosine terms (the fifth to the twelfth, 16 entries of the two
// shapes) weigh less, so that the shapes do not outweigh the rest of the vector.
constexpr size_t fine_terms = 4;
constexpr double fine_shape_weight = 0.75;
// A scaled feature is bounded softly at this many spreads: one far-out figure (a file's
// silence after the sound, a kick's rumble) moves the distance, but cannot swamp it.
constexpr double bound = 3;

double weight_of(size_t feature)
{
    const auto fine = [&](size_t shape) { return feature >= shape + fine_terms && feature < shape + cepstra; };
    return fine(band_shape) || fine(attack_shape) ? fine_shape_weight : 1.0;
}

double mel(double hz)
{
    return 2595 * std::log10(1 + hz / 700);
}

double level_db20(double power, double reference)
{
    return std::clamp(std::log10(std::max(power, floor_power) / reference) / 2, -4.0, 0.0);
}

struct Flatness
{
    double log_flatness = 0; // log10 of the geometric mean over the arithmetic
    double energy = 0;
};

// How flat a stretch of spectrum is: noise near 0, a few partials far under. A bin more
// than 40 dB under the stretch's mean counts as that, so that a tone's flatness does not
// hang on its noise floor (24-bit rounding, dither).
Flatness flatness_of(const std::vector<double>& power, int from, int to)
{
    Flatness result;
    if (to < from)
        return result;
    for (int k = from; k <= to; ++k)
        result.energy += power[static_cast<size_t>(k)];
    const double mean = result.energy / (to - from + 1);
    if (!(mean > floor_power))
        return result;
    double log_sum = 0;
    for (int k = from; k <= to; ++k)
        log_sum += std::log10(std::max(power[static_cast<size_t>(k)], mean * 1e-4));
    result.log_flatness = log_sum / (to - from + 1) - std::log10(mean);
    return result;
}

struct Envelope
{
    std::vector<double> power;      // mean square per block
    std::vector<double> high_power; // the first difference's, the highs' level
    size_t onset = 0;
    size_t loudest = 0;
};

Envelope envelope(std::span<const float> mono)
{
    Envelope result;
    result.power.assign((mono.size() + block - 1) / block, 0.0);
    result.high_power.assign(result.power.size(), 0.0);
    for (size_t i = 0; i < mono.size(); ++i)
    {
        if (std::isfinite(mono[i]))
            result.power[i / block] += double(mono[i]) * mono[i] / block;
        const double d = i > 0 ? double(mono[i]) - mono[i - 1] : 0.0;
        if (std::isfinite(d))
            result.high_power[i / block] += d * d / block;
    }
    result.loudest =
        static_cast<size_t>(std::max_element(result.power.begin(), result.power.end()) - result.power.begin());
    const double threshold = result.power[result.loudest] * std::pow(10.0, start_db / 10);
    while (result.onset < result.loudest && result.power[result.onset] < threshold)
        ++result.onset;
    return result;
}

// A spectrum's shape, smoothed: the first cosine terms of its band levels (dB / 20) but
// the constant one, which is loudness alone.
void write_shape(const std::array<double, bands>& band, double total, float* out)
{
    std::array<double, bands> level{};
    for (size_t b = 0; b < bands; ++b)
        level[b] = std::log10(band[b] + total * 1e-6 + floor_power) / 2;
    for (size_t c = 0; c < cepstra; ++c)
    {
        double sum = 0;
        for (size_t b = 0; b < bands; ++b)
            sum += level[b]
                * std::cos(std::numbers::pi * static_cast<double>(c + 1) * (static_cast<double>(b) + 0.5) / bands);
        out[c] = static_cast<float>(sum * std::sqrt(2.0 / bands));
    }
}
} // namespace

SimilarityFeatures raw_similarity_features(std::span<const float> mono)
{
    SimilarityFeatures features{};
    if (mono.empty())
        return features;
    const auto env = envelope(mono);
    const double peak = env.power[env.loudest];
    if (!(peak > floor_power) || !std::isfinite(peak))
        return features;
    const double block_seconds = block / analysis_rate;

    // How the level falls: the time to 20 dB under the peak, the rise to it, and the level
    // at fixed times after the start.
    size_t decayed = env.loudest;
    while (decayed < env.power.size() && env.power[decayed] > peak * 0.01)
        ++decayed;
    const double decay = static_cast<double>(decayed - env.loudest) * block_seconds;
    const double attack = static_cast<double>(env.loudest - env.onset) * block_seconds;

    // Spectra over the first seconds from the start, summed into mel bands frame by frame.
    const auto start = static_cast<int64_t>(env.onset * block);
    const auto end = std::min<int64_t>(static_cast<int64_t>(mono.size()),
                                       start + static_cast<int64_t>(longest_look * analysis_rate));
    MagnitudeSpectra spectra(frame_size);
    const double bin_hz = analysis_rate / frame_size;
    const int first_bin = static_cast<int>(std::ceil(lowest_band_hz / bin_hz));
    const int last_bin = static_cast<int>(std::floor(highest_band_hz / bin_hz));
    std::vector<int> band_of(static_cast<size_t>(last_bin + 1), 0);
    const double mel_low = mel(lowest_band_hz);
    const double mel_step = (mel(highest_band_hz) - mel_low) / bands;
    for (int k = first_bin; k <= last_bin; ++k)
        band_of[static_cast<size_t>(k)] =
            std::clamp(static_cast<int>((mel(k * bin_hz) - mel_low) / mel_step), 0, bands - 1);

    std::vector<double> total(static_cast<size_t>(spectra.bins()), 0.0);
    std::vector<double> attack_total(static_cast<size_t>(spectra.bins()), 0.0);
    std::vector<double> power(static_cast<size_t>(spectra.bins()));
    std::vector<std::array<double, band_groups>> group_levels;
    std::array<double, bands> attack_bands{};
    double flatness = 0, peakiness = 0, weight = 0, low_peakiness = 0, low_weight = 0;
    double log_flatness = 0, high_log_flatness = 0, high_weight = 0;
    int frame = 0;
    for (int64_t at = start; at < end; at += frame_hop, ++frame)
    {
        const auto magnitude = spectra.at(mono, at);
        double energy = 0, log_sum = 0, peaks = 0, low_peaks = 0, low_energy = 0;
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = double(magnitude[k]) * magnitude[k];
        std::array<double, band_groups> groups{};
        for (int k = first_bin; k <= last_bin; ++k)
        {
            const double p = power[static_cast<size_t>(k)];
            energy += p;
            log_sum += std::log(p + floor_power);
            double around = 0;
            for (int j = std::max(0, k - 6); j <= k + 6; ++j)
                around += power[static_cast<size_t>(j)];
            if (p > power[static_cast<size_t>(k) - 1] && p >= power[static_cast<size_t>(k) + 1] && p * 13 > 4 * around)
            {
                peaks += p;
                low_peaks += k * bin_hz < 1000 ? p : 0;
            }
            low_energy += k * bin_hz < 1000 ? p : 0;
            const int band = band_of[static_cast<size_t>(k)];
            groups[static_cast<size_t>(band * band_groups / bands)] += p;
            if (frame < attack_frames)
                attack_bands[static_cast<size_t>(band)] += p;
        }
        group_levels.push_back(groups);
        for (size_t k = 0; k < power.size(); ++k)
        {
            total[k] += power[k];
            if (static_cast<double>(at - start) < early * analysis_rate)
                attack_total[k] += power[k];
        }
        if (energy > floor_power)
        {
            const int count = last_bin - first_bin + 1;
            flatness += energy * std::exp(log_sum / count) / (energy / count);
            peakiness += peaks;
            low_peakiness += low_peaks;
            low_weight += low_energy;
            weight += energy;
            log_flatness += energy * flatness_of(power, first_bin, last_bin).log_flatness;
            const auto highs = flatness_of(power, static_cast<int>(std::ceil(flat_high_hz / bin_hz)), last_bin);
            if (highs.energy > floor_power)
            {
                high_log_flatness += highs.energy * highs.log_flatness;
                high_weight += highs.energy;
            }
        }
    }
    if (!(weight > 0))
        return features;

    const auto centroid_octaves = [&](const std::vector<double>& spectrum) {
        double sum = 0, moment = 0;
        for (int k = first_bin; k <= last_bin; ++k)
        {
            sum += spectrum[static_cast<size_t>(k)];
            moment += spectrum[static_cast<size_t>(k)] * k * bin_hz;
        }
        return sum > 0 ? std::log2(moment / sum / 1000) : 0.0;
    };
    double all = 0, low = 0, high = 0;
    std::array<double, bands> band{};
    for (int k = first_bin; k <= last_bin; ++k)
    {
        const double hz = k * bin_hz;
        const double p = total[static_cast<size_t>(k)];
        all += p;
        low += hz < low_hz ? p : 0;
        high += hz > high_hz ? p : 0;
        band[static_cast<size_t>(band_of[static_cast<size_t>(k)])] += p;
    }

    features[0] = static_cast<float>(centroid_octaves(total));
    features[1] = static_cast<float>(flatness / weight);
    features[2] = static_cast<float>(std::log10(std::max(decay, block_seconds)));
    features[3] = static_cast<float>(std::log10(low / all + 1e-3));
    features[4] = static_cast<float>(std::log10(high / all + 1e-3));
    features[5] = static_cast<float>(centroid_octaves(attack_total));
    features[6] = static_cast<float>(peakiness / weight);
    features[7] = static_cast<float>(std::log10(std::max(attack, block_seconds)));
    write_shape(band, all, &features[band_shape]);
    for (size_t t = 0; t < envelope_times.size(); ++t)
    {
        const auto at = env.onset + static_cast<size_t>(envelope_times[t] / block_seconds);
        features[levels + t] = static_cast<float>(at < env.power.size() ? level_db20(env.power[at], peak) : -4.0);
    }
    double attack_all = 0;
    for (const double b : attack_bands)
        attack_all += b;
    write_shape(attack_bands, attack_all, &features[attack_shape]);
    // Each group of bands' own decay: a snare's rattle outlasts its skin, a tom the reverse.
    const double frame_seconds = frame_hop / analysis_rate;
    for (size_t g = 0; g < band_groups; ++g)
    {
        size_t loudest = 0;
        for (size_t f = 0; f < group_levels.size(); ++f)
            if (group_levels[f][g] > group_levels[loudest][g])
                loudest = f;
        size_t f = loudest;
        while (f < group_levels.size() && group_levels[f][g] > group_levels[loudest][g] * 0.01)
            ++f;
        features[group_decays + g] =
            static_cast<float>(std::log10(std::max(static_cast<double>(f - loudest) * frame_seconds, frame_seconds)));
    }
    // Where in the lows the weight sits: a kick's below a tom's.
    double low_sum = 0, low_moment = 0;
    for (int k = first_bin; k * bin_hz <= lowest_peak_hz; ++k)
    {
        low_sum += total[static_cast<size_t>(k)];
        low_moment += total[static_cast<size_t>(k)] * k * bin_hz;
    }
    features[low_centroid] = static_cast<float>(low_sum > 0 ? std::log2(low_moment / low_sum / 100) : 0.0);
    double moment = 0, sum = 0;
    for (size_t b = env.onset; b < env.power.size(); ++b)
    {
        moment += env.power[b] * static_cast<double>(b - env.onset);
        sum += env.power[b];
    }
    features[timing] = static_cast<float>(std::log10(std::max(moment / sum * block_seconds, block_seconds)));
    features[timing + 1] = static_cast<float>(low_weight > 0 ? low_peakiness / low_weight : 0.0);

    // What tells the confused pairs apart: noise against tone, the highs' decay against
    // the lows', a skin's pitch and glide, a clap's bursts, a cymbal's ring. Noise has no
    // pitch: with no clear low partial the pitch and glide are the library's mean, so
    // that two noises' chance peaks do not part them.
    features[cues] = features[group_decays + 3] - features[group_decays];
    features[cues + 1] = static_cast<float>(log_flatness / weight);
    features[cues + 2] = static_cast<float>(high_weight > 0 ? high_log_flatness / high_weight : 0.0);
    const auto pitch = low_pitch(mono, env.onset * block);
    const bool clear = pitch.start_hz > 0 && pitch.strength >= clear_pitch_share;
    features[cues + 3] = clear ? static_cast<float>(std::log2(pitch.start_hz / 100)) : similarity_means[cues + 3];
    features[cues + 4] = clear ? static_cast<float>(pitch.glide_octaves) : similarity_means[cues + 4];
    features[cues + 5] = static_cast<float>(pitch.strength);
    features[cues + 6] = static_cast<float>(std::min(early_bursts(mono, env.onset * block), 6));
    features[cues + 7] = static_cast<float>(early_flutter(mono, env.onset * block));
    features[cues + 8] = static_cast<float>(
        std::log10(std::max(ring_seconds(env.power, env.loudest, -40, block_seconds), block_seconds)));
    const auto high_loudest =
        static_cast<size_t>(std::max_element(env.high_power.begin(), env.high_power.end()) - env.high_power.begin());
    features[cues + 9] = static_cast<float>(
        std::log10(std::max(ring_seconds(env.high_power, high_loudest, -40, block_seconds), block_seconds)));
    features[cues + 10] = static_cast<float>(std::log10(click_share(mono, env.onset * block) + 1e-3));
    return features;
}

SimilarityFeatures scaled_similarity_features(std::span<const float> mono)
{
    const auto raw = raw_similarity_features(mono);
    SimilarityFeatures scaled{};
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const float value = std::isfinite(raw[i]) ? raw[i] : similarity_means[i];
        const double spreads = (value - similarity_means[i]) / similarity_spreads[i];
        scaled[i] = static_cast<float>(bound * std::tanh(spreads / bound) * weight_of(i));
    }
    return scaled;
}

std::vector<float> similarity_vector(std::span<const float> mono)
{
    const auto scaled = scaled_similarity_features(mono);
    std::vector<float> vector;
    vector.reserve(kept.size());
    for (const int i : kept)
        vector.push_back(scaled[static_cast<size_t>(i)]);
    return vector;
}

float similarity_distance(std::span<const float> a, std::span<const float> b, int dimensions)
{
    const auto n = std::min({a.size(), b.size(), static_cast<size_t>(std::max(dimensions, 0))});
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(a[i] - b[i]) * (a[i] - b[i]);
    return static_cast<float>(std::sqrt(sum));
}
} // namespace vantrel::analysis

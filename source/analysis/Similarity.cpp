#include "analysis/Similarity.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/SimilarityScales.h"
#include "analysis/Spectra.h"

#include <algorithm>
#include <cmath>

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
constexpr int bands = 16;
constexpr double lowest_band_hz = 40;
constexpr double highest_band_hz = 10500;
constexpr double low_hz = 200;
constexpr double high_hz = 6000;
constexpr std::array<double, 8> envelope_times = {0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.28};
constexpr double floor_power = 1e-12;

double mel(double hz)
{
    return 2595 * std::log10(1 + hz / 700);
}

double level_db20(double power, double reference)
{
    return std::clamp(std::log10(std::max(power, floor_power) / reference) / 2, -4.0, 0.0);
}

struct Envelope
{
    std::vector<double> power; // mean square per block
    size_t onset = 0;
    size_t loudest = 0;
};

Envelope envelope(std::span<const float> mono)
{
    Envelope result;
    result.power.assign((mono.size() + block - 1) / block, 0.0);
    for (size_t i = 0; i < mono.size(); ++i)
        if (std::isfinite(mono[i]))
            result.power[i / block] += double(mono[i]) * mono[i] / block;
    result.loudest =
        static_cast<size_t>(std::max_element(result.power.begin(), result.power.end()) - result.power.begin());
    const double threshold = result.power[result.loudest] * std::pow(10.0, start_db / 10);
    while (result.onset < result.loudest && result.power[result.onset] < threshold)
        ++result.onset;
    return result;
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

    // Spectra over the first seconds from the start.
    const auto start = static_cast<int64_t>(env.onset * block);
    const auto end = std::min<int64_t>(static_cast<int64_t>(mono.size()),
                                       start + static_cast<int64_t>(longest_look * analysis_rate));
    MagnitudeSpectra spectra(frame_size);
    const double bin_hz = analysis_rate / frame_size;
    std::vector<double> total(static_cast<size_t>(spectra.bins()), 0.0);
    std::vector<double> attack_total(static_cast<size_t>(spectra.bins()), 0.0);
    std::vector<double> power(static_cast<size_t>(spectra.bins()));
    const int first_bin = static_cast<int>(std::ceil(lowest_band_hz / bin_hz));
    const int last_bin = static_cast<int>(std::floor(highest_band_hz / bin_hz));
    double flatness = 0, peakiness = 0, weight = 0;
    for (int64_t at = start; at < end; at += frame_hop)
    {
        const auto magnitude = spectra.at(mono, at);
        double energy = 0, log_sum = 0, peaks = 0;
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = double(magnitude[k]) * magnitude[k];
        for (int k = first_bin; k <= last_bin; ++k)
        {
            const double p = power[static_cast<size_t>(k)];
            energy += p;
            log_sum += std::log(p + floor_power);
            double around = 0;
            for (int j = std::max(0, k - 6); j <= k + 6; ++j)
                around += power[static_cast<size_t>(j)];
            if (p > power[static_cast<size_t>(k) - 1] && p >= power[static_cast<size_t>(k) + 1] && p * 13 > 4 * around)
                peaks += p;
        }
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
            weight += energy;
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
    const double mel_low = mel(lowest_band_hz);
    const double mel_step = (mel(highest_band_hz) - mel_low) / bands;
    for (int k = first_bin; k <= last_bin; ++k)
    {
        const double hz = k * bin_hz;
        const double p = total[static_cast<size_t>(k)];
        all += p;
        low += hz < low_hz ? p : 0;
        high += hz > high_hz ? p : 0;
        band[static_cast<size_t>(std::clamp(static_cast<int>((mel(hz) - mel_low) / mel_step), 0, bands - 1))] += p;
    }

    features[0] = static_cast<float>(centroid_octaves(total));
    features[1] = static_cast<float>(flatness / weight);
    features[2] = static_cast<float>(std::log10(std::max(decay, block_seconds)));
    features[3] = static_cast<float>(std::log10(low / all + 1e-3));
    features[4] = static_cast<float>(std::log10(high / all + 1e-3));
    features[5] = static_cast<float>(centroid_octaves(attack_total));
    features[6] = static_cast<float>(peakiness / weight);
    features[7] = static_cast<float>(std::log10(std::max(attack, block_seconds)));
    double band_mean = 0;
    for (double& b : band)
    {
        b = std::log10(b + all * 1e-6) / 2;
        band_mean += b / bands;
    }
    for (int b = 0; b < bands; ++b)
        features[static_cast<size_t>(8 + b)] = static_cast<float>(band[static_cast<size_t>(b)] - band_mean);
    for (size_t t = 0; t < envelope_times.size(); ++t)
    {
        const auto at = env.onset + static_cast<size_t>(envelope_times[t] / block_seconds);
        features[8 + bands + t] = static_cast<float>(at < env.power.size() ? level_db20(env.power[at], peak) : -4.0);
    }
    return features;
}

std::vector<float> similarity_vector(std::span<const float> mono)
{
    const auto raw = raw_similarity_features(mono);
    std::vector<float> scaled(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const float value = std::isfinite(raw[i]) ? raw[i] : similarity_means[i];
        scaled[i] = (value - similarity_means[i]) / similarity_spreads[i];
    }
    return scaled;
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

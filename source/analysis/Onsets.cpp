#include "analysis/Onsets.h"

#include "analysis/AnalysisAudio.h"

#include <qm-dsp/dsp/transforms/FFT.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantrel::analysis
{
namespace
{
// Spectra of 23 ms every 5.8 ms (sixteenths at 180 BPM are 83 ms apart); each compared
// with the one two hops before, whose bins are widened by their neighbours so that a sound
// gliding in pitch is no new sound.
constexpr int frame_size = 512;
constexpr int hop = 128;
constexpr int lag = 2;
// Magnitudes are compared as log(1 + compression * magnitude): a rise of so many
// decibels counts alike at any level, and sounds below about -70 dBFS hardly at all.
constexpr double compression = 1000;
// A peak of the rise must be the largest within 30 ms, and is measured above half the mean
// of the 100 ms before and 70 ms after it: the ripple of noise and of tails is no onset,
// while a ghost note between two loud hits still stands out.
constexpr double peak_radius = 0.03;
constexpr double mean_before = 0.1;
constexpr double mean_after = 0.07;
constexpr double share_of_mean = 0.5;
// Two onsets closer than this are one sound's attack.
constexpr double shortest_gap = 0.025;
// The mean rise per bin above its surroundings that has strength 0.5: the default
// sensitivity's threshold, tuned on rendered drum loops (rhythm_bench).
constexpr double half_strength_rise = 0.065;
// The attack is placed within the spectrum's span by the rise of the signal's high
// frequencies, in blocks of about a millisecond: where it has risen this share of the way.
constexpr int refine_block = 22;
constexpr double attack_floor = 0.05;

double seconds_of(double frame)
{
    return frame / analysis_rate;
}

// The mean rise of the compressed spectrum per bin, one value a hop; frame n is centred on
// sample n * hop.
std::vector<double> spectral_rise(std::span<const float> mono)
{
    const size_t frames = mono.size() / hop + 1;
    constexpr int bins = frame_size / 2;
    std::vector<double> window(frame_size);
    double window_sum = 0;
    for (int i = 0; i < frame_size; ++i)
    {
        window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / frame_size);
        window_sum += window[static_cast<size_t>(i)];
    }
    FFTReal fft(frame_size);
    std::vector<double> input(frame_size), magnitude(frame_size);
    std::vector<std::vector<double>> history(lag + 1, std::vector<double>(bins + 1, 0.0));
    std::vector<double> rise(frames, 0.0);
    for (size_t n = 0; n < frames; ++n)
    {
        const auto first = static_cast<int64_t>(n * hop) - frame_size / 2;
        for (int i = 0; i < frame_size; ++i)
        {
            const int64_t at = first + i;
            const bool inside = at >= 0 && at < static_cast<int64_t>(mono.size());
            input[static_cast<size_t>(i)] =
                inside ? mono[static_cast<size_t>(at)] * window[static_cast<size_t>(i)] : 0.0;
        }
        fft.forwardMagnitude(input.data(), magnitude.data());
        auto& current = history[n % (lag + 1)];
        for (int k = 1; k <= bins; ++k)
            current[static_cast<size_t>(k)] =
                std::log1p(compression * 2 * magnitude[static_cast<size_t>(k)] / window_sum);
        const auto& before = history[(n + 1) % (lag + 1)]; // n - lag; zeros before the start
        double sum = 0;
        for (int k = 1; k <= bins; ++k)
        {
            const double widened = std::max({before[static_cast<size_t>(k - 1)], before[static_cast<size_t>(k)],
                                             before[static_cast<size_t>(std::min(k + 1, bins))]});
            sum += std::max(0.0, current[static_cast<size_t>(k)] - widened);
        }
        rise[n] = sum / bins;
    }
    return rise;
}

// The sample where the attack that frame `peak` saw begins, searched in that frame's span
// and after `earliest`: in the signal's second difference (its high frequencies; the tails
// of low sounds hardly show there), by milliseconds, the first after the quietest before
// the loudest to rise a twentieth of the way from the one to the other.
size_t attack_start(std::span<const float> mono, size_t peak, size_t earliest)
{
    const auto centre = static_cast<int64_t>(peak * hop);
    const auto from = static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(earliest), centre - frame_size / 2));
    const auto to =
        static_cast<size_t>(std::clamp<int64_t>(centre + frame_size / 2, 0, static_cast<int64_t>(mono.size())));
    if (to <= from + refine_block)
        return std::min(from, mono.size());
    std::vector<double> energy;
    for (size_t start = from; start + refine_block <= to; start += refine_block)
    {
        double sum = 0;
        for (size_t i = start; i < start + refine_block; ++i)
        {
            const double before = i > 0 ? mono[i - 1] : 0.0;
            const double earlier = i > 1 ? mono[i - 2] : 0.0;
            const double difference = mono[i] - 2 * before + earlier;
            sum += difference * difference;
        }
        energy.push_back(sum);
    }
    const auto loudest = std::max_element(energy.begin(), energy.end());
    const auto quietest = std::min_element(energy.begin(), loudest + 1);
    const double threshold = *quietest + attack_floor * (*loudest - *quietest);
    const auto start = std::find_if(quietest, loudest + 1, [&](double e) { return e >= threshold; });
    return from + static_cast<size_t>(start - energy.begin()) * refine_block;
}

float strength_of(double rise)
{
    if (!(rise > 0))
        return 0;
    const double squared = rise * rise;
    return static_cast<float>(squared / (squared + half_strength_rise * half_strength_rise));
}
} // namespace

std::vector<Onset> detect_onsets(std::span<const float> audio)
{
    if (audio.empty())
        return {};
    // Samples that are not numbers count as silence.
    std::vector<float> finite;
    if (!std::all_of(audio.begin(), audio.end(), [](float sample) { return std::isfinite(sample); }))
    {
        finite.assign(audio.begin(), audio.end());
        for (auto& sample : finite)
            sample = std::isfinite(sample) ? sample : 0.0f;
    }
    const std::span<const float> mono = finite.empty() ? audio : std::span<const float>(finite);
    const auto rise = spectral_rise(mono);
    std::vector<double> prefix(rise.size() + 1, 0.0);
    for (size_t n = 0; n < rise.size(); ++n)
        prefix[n + 1] = prefix[n] + rise[n];
    const auto frames_of = [](double seconds) {
        return static_cast<size_t>(std::lround(seconds * analysis_rate / hop));
    };
    const size_t radius = frames_of(peak_radius);
    const size_t before = frames_of(mean_before);
    const size_t after = frames_of(mean_after);

    struct Peak
    {
        size_t frame;
        float strength;
    };
    std::vector<Peak> peaks;
    for (size_t n = 0; n < rise.size(); ++n)
    {
        const size_t low = n >= radius ? n - radius : 0;
        const size_t high = std::min(rise.size() - 1, n + radius);
        bool largest = rise[n] > 0;
        for (size_t m = low; m <= high && largest; ++m)
            largest = m < n ? rise[m] < rise[n] : rise[m] <= rise[n];
        if (!largest)
            continue;
        const size_t mean_low = n >= before ? n - before : 0;
        const size_t mean_high = std::min(rise.size(), n + after + 1);
        const double mean = (prefix[mean_high] - prefix[mean_low]) / static_cast<double>(mean_high - mean_low);
        const float strength = strength_of(rise[n] - share_of_mean * mean);
        if (strength < weakest_onset_kept)
            continue;
        if (!peaks.empty() && seconds_of(static_cast<double>((n - peaks.back().frame) * hop)) < shortest_gap)
        {
            if (strength > peaks.back().strength)
                peaks.back() = {n, strength};
            continue;
        }
        peaks.push_back({n, strength});
    }

    std::vector<Onset> onsets;
    size_t earliest = 0;
    for (const auto& peak : peaks)
    {
        const size_t start = attack_start(mono, peak.frame, earliest);
        onsets.push_back({seconds_of(static_cast<double>(start)), peak.strength});
        earliest = start + static_cast<size_t>(0.01 * analysis_rate);
    }
    return onsets;
}

std::vector<Onset> detect_onsets(const AudioView& audio)
{
    const auto mono = mono_at_analysis_rate(audio);
    return detect_onsets(std::span<const float>(mono));
}

std::vector<Onset> onsets_at_sensitivity(const std::vector<Onset>& onsets, float sensitivity)
{
    std::vector<Onset> kept;
    for (const auto& onset : onsets)
        if (onset.strength >= 1.0f - sensitivity)
            kept.push_back(onset);
    return kept;
}
} // namespace vantrel::analysis

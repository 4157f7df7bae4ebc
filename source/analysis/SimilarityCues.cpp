/*
 * Turns the samples after an onset into a few figures that tell drum sounds apart. The burst count
 * and the flutter share one smoothed track of the highs' level in 1 ms steps, the first counting
 * climbs out of dips, the second averaging the rises. The pitch cue compares two spectra from one
 * MagnitudeSpectra, at the onset and 200 ms on. The click share sums second differences straight
 * from the samples, and the ring works on block powers handed in by the caller. Nothing is kept
 * between calls.
 */
#include "analysis/SimilarityCues.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/Spectra.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantrel::analysis
{
namespace
{
constexpr size_t step = 22;           // 1 ms
constexpr size_t lead_in = 256;       // the onset is known to a block of level
constexpr double searched = 0.06;     // seconds after it for the loudest step
constexpr double start_below = 1e-3;  // a sound's first step 30 dB under its loudest
constexpr double burst_window = 0.04; // seconds: a clap's bursts are over by then
constexpr double flutter_window = 0.03;
constexpr double burst_rise = 4;    // 6 dB out of a dip
constexpr double burst_floor = 0.1; // a burst reaches 10 dB under the loudest
constexpr double bright_share = 0.01;
constexpr int pitch_frame = 2048; // 93 ms, 10.8 Hz apart
constexpr double lowest_pitch_hz = 30;
constexpr double highest_pitch_hz = 500;
constexpr double later = 0.2;
constexpr double click_seconds = 0.01;
constexpr double strike_seconds = 0.1;

// The highs' level (the second difference's mean square, 68 dB less of 60 Hz than of
// 3 kHz) in 1 ms steps, each the mean of three for the noise's own jitter, from the
// first step 30 dB under the loudest. A step whose highs are under 1 % of its whole
// level is dull (a kick's cycles): `bright` says which are not.
struct HighLevel
{
    // Entry i of both vectors is the same step. Both are empty when the sound is too short or too
    // quiet to judge, so callers check the size before reading.
    std::vector<double> level;
    std::vector<bool> bright;
};

HighLevel early_high_level(std::span<const float> mono, size_t onset, double seconds)
{
    const size_t from = onset > lead_in ? onset - lead_in : 0;
    // Covers the lead-in, the search and the seconds asked for, so that the steps wanted still fit
    // when the first of them is found as late as the search allows.
    const size_t to = std::min(mono.size(), from + lead_in + static_cast<size_t>((searched + seconds) * analysis_rate));
    std::vector<double> level, whole;
    // Begins two samples in, as the second difference reads back to i - 2. A last step short of 22
    // samples is dropped.
    for (size_t at = from + 2; at + step <= to; at += step)
    {
        double sum = 0, whole_sum = 0;
        for (size_t i = at; i < at + step; ++i)
        {
            const double d = double(mono[i]) - 2.0 * mono[i - 1] + mono[i - 2];
            // One NaN or infinite sample would spoil the whole step's sums, so the differences it
            // touches are left out.
            if (!std::isfinite(d))
                continue;
            sum += d * d;
            whole_sum += double(mono[i]) * mono[i];
        }
        level.push_back(sum / step);
        whole.push_back(whole_sum / step);
    }
    if (level.size() < 3)
        return {};
    const auto smoothed = [](const std::vector<double>& v) {
        std::vector<double> out(v.size());
        // At either end the missing neighbour is replaced by the step itself: levels 6, 3, 0 begin
        // with (6 + 6 + 3) / 3 = 5.
        for (size_t i = 0; i < v.size(); ++i)
            out[i] = (v[i > 0 ? i - 1 : i] + v[i] + v[std::min(i + 1, v.size() - 1)]) / 3;
        return out;
    };
    const auto smooth = smoothed(level);
    const auto smooth_whole = smoothed(whole);
    const auto searched_steps =
        std::min(smooth.size(), static_cast<size_t>((lead_in / analysis_rate + searched) * 1000));
    // Only the lead-in and the 60 ms after it set the loudest step, so a louder stroke later in
    // the window can't raise the threshold for the start.
    const double loudest =
        *std::max_element(smooth.begin(), smooth.begin() + static_cast<std::ptrdiff_t>(searched_steps));
    // Written as a negated comparison so that NaN is turned away along with silence.
    if (!(loudest > 1e-12) || !std::isfinite(loudest))
        return {};
    size_t first = 0;
    // Needs no bound check, since the loudest step passes the test itself and ends the loop at the
    // latest.
    while (smooth[first] < loudest * start_below)
        ++first;
    const size_t last = std::min(smooth.size(), first + static_cast<size_t>(seconds * 1000));
    HighLevel result;
    for (size_t i = first; i < last; ++i)
    {
        result.level.push_back(smooth[i]);
        result.bright.push_back(smooth[i] >= bright_share * smooth_whole[i]);
    }
    return result;
}

// The strongest bin between the pitch limits, and its frequency by a parabola through
// the log magnitudes around it.
std::pair<double, double> strongest_low_partial(std::span<const float> magnitude)
{
    const double bin_hz = analysis_rate / pitch_frame;
    const int low = static_cast<int>(std::ceil(lowest_pitch_hz / bin_hz));
    const int high = static_cast<int>(std::floor(highest_pitch_hz / bin_hz));
    int best = low;
    for (int k = low; k <= high; ++k)
        if (magnitude[static_cast<size_t>(k)] > magnitude[static_cast<size_t>(best)])
            best = k;
    const auto m = [&](int k) { return std::log(double(magnitude[static_cast<size_t>(k)]) + 1e-12); };
    const double curve = m(best - 1) - 2 * m(best) + m(best + 1);
    // Log magnitudes 1, 3, 2 give a curve of -3 and an offset of 0.5 * (1 - 2) / -3 = 0.17 bins
    // upwards. At the edge of the range the best bin need not be a peak; then the curve may not be
    // negative, or the offset is held to half a bin.
    const double offset = curve < 0 ? std::clamp(0.5 * (m(best - 1) - m(best + 1)) / curve, -0.5, 0.5) : 0.0;
    return {(best + offset) * bin_hz,
            double(magnitude[static_cast<size_t>(best)]) * magnitude[static_cast<size_t>(best)]};
}
} // namespace

int early_bursts(std::span<const float> mono, size_t onset)
{
    const auto [level, bright] = early_high_level(mono, onset, burst_window);
    if (level.empty())
        return 0;
    const double loudest = *std::max_element(level.begin(), level.end());
    int bursts = 1;
    // The track opens inside the first burst, which the count of 1 already covers.
    bool rising = true;
    double peak = level[0], dip = level[0];
    for (size_t i = 0; i < level.size(); ++i)
    {
        const double v = level[i];
        if (rising)
        {
            peak = std::max(peak, v);
            // Falling to under a quarter of the peak ends a burst. Levels 8, 1, 5 count two: 1 * 4
            // is below 8, then 5 exceeds both 1 * 4 and a tenth of the loudest.
            if (v * burst_rise < peak)
            {
                rising = false;
                dip = v;
            }
        }
        else if (v < dip)
            dip = v;
        else if (v > dip * burst_rise && v > loudest * burst_floor && bright[i])
        {
            ++bursts;
            rising = true;
            peak = v;
        }
    }
    return bursts;
}

double early_flutter(std::span<const float> mono, size_t onset)
{
    const auto level = early_high_level(mono, onset, flutter_window).level;
    if (level.size() < 2)
        return 0;
    double rises = 0;
    // Falls add nothing but still count in the divisor: 10, 20, 10, 20 rises by 3, 0 and 3 dB, a
    // mean of 2. The small constant keeps the logarithm finite at zero level.
    for (size_t i = 1; i < level.size(); ++i)
        rises += std::max(0.0, 10 * std::log10((level[i] + 1e-15) / (level[i - 1] + 1e-15)));
    return rises / static_cast<double>(level.size() - 1);
}

LowPitch low_pitch(std::span<const float> mono, size_t onset)
{
    if (mono.size() <= onset)
        return {};
    MagnitudeSpectra spectra(pitch_frame);
    // This is a view of the buffer that the next at() overwrites, so everything drawn from the
    // strike has to be worked out before the later spectrum is taken.
    const auto strike = spectra.at(mono, static_cast<int64_t>(onset));
    double all = 0;
    for (const float m : strike)
        all += std::isfinite(m) ? double(m) * m : 0.0;
    const auto [start_hz, start_power] = strongest_low_partial(strike);
    if (!(all > 1e-12) || !std::isfinite(all) || !std::isfinite(start_hz))
        return {};
    LowPitch result;
    result.start_hz = start_hz;
    const double bin_hz = analysis_rate / pitch_frame;
    const auto centre = static_cast<int>(std::lround(start_hz / bin_hz));
    double around = 0;
    // The window spreads a steady partial over neighbouring bins, so two on each side count
    // towards it. The lowest pitch bin is 3, which keeps the index from going negative.
    for (int k = centre - 2; k <= centre + 2; ++k)
        around += double(strike[static_cast<size_t>(k)]) * strike[static_cast<size_t>(k)];
    result.strength = std::min(around / all, 1.0);
    const auto [later_hz, later_power] = strongest_low_partial(
        spectra.at(mono, static_cast<int64_t>(onset + static_cast<size_t>(later * analysis_rate))));
    // A later partial more than 40 dB under the first, or a sound already over, leaves the glide
    // at 0. From 100 Hz down to 50 Hz it is -1.
    if (later_power > start_power * 1e-4 && std::isfinite(later_hz))
        result.glide_octaves = std::log2(later_hz / start_hz);
    return result;
}

double click_share(std::span<const float> mono, size_t onset)
{
    const auto click_end = onset + static_cast<size_t>(click_seconds * analysis_rate);
    const auto end = std::min(mono.size(), onset + static_cast<size_t>(strike_seconds * analysis_rate));
    double click = 0, strike = 0;
    // Starting at onset + 2 keeps samples from before the onset out of the differences.
    for (size_t i = onset + 2; i < end; ++i)
    {
        const double d = double(mono[i]) - 2.0 * mono[i - 1] + mono[i - 2];
        if (!std::isfinite(d))
            continue;
        click += i < click_end ? d * d : 0.0;
        strike += d * d;
    }
    // The click's energy is part of the strike's, so the share lies between 0 and 1.
    return strike > 1e-12 ? click / strike : 0.0;
}

double ring_seconds(std::span<const double> power, size_t loudest, double below_db, double block_seconds)
{
    if (loudest >= power.size())
        return 0;
    // `below_db` is negative for a level under the loudest: -20 sets the threshold at a hundredth
    // of its power.
    const double threshold = power[loudest] * std::pow(10.0, below_db / 10);
    size_t last = loudest;
    // Runs to the end rather than stopping at the first quiet block, so a dip in a beating ring
    // doesn't cut it short.
    for (size_t b = loudest; b < power.size(); ++b)
        if (power[b] >= threshold)
            last = b;
    return static_cast<double>(last - loudest) * block_seconds;
}
} // namespace vantrel::analysis

#include "analysis/Key.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/Spectra.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

namespace vantrel::analysis
{
namespace
{
// 370 ms frames: 2.7 Hz between bins, a third of a semitone at C2.
constexpr int frame_size = 8192;
constexpr int hop = 4096;
constexpr double lowest_hz = 63;    // just under C2
constexpr double highest_hz = 2100; // just over C7
constexpr int neighbourhood = 12;   // bins either side a peak must stand out of
constexpr double standing_out = 6;  // times the neighbourhood's mean magnitude
constexpr int fine_steps = 10;      // per semitone
// A clip is tonal when its peaks carry this share of its energy and its chromagram fits a
// key this well.
constexpr float least_tonal_share = 0.4f;
constexpr double least_fit = 0.4;
constexpr float least_second_class = 0.15f; // of the strongest pitch class
// The floor under the notes is read over the frames within this many decibels of the
// loudest, when there are enough of them to tell what stays from what dies away; what
// rises over it counts unless that is too little of the whole (a sustained sound).
constexpr double loud_within_db = 20;
constexpr long least_loud_frames = 3;
constexpr double least_share_above_floor = 0.25;
// A frame's lowest partial counts as its root when it has at least this share of the
// frame's strongest; the root's share of the frames adds this much to a key's fit.
constexpr double least_lowest_partial = 0.1;
constexpr double root_evidence = 0.3;

// One frame's sharp peaks: where they are and the three bins around each.
struct Peak
{
    int bin;
    int step; // tenths of a semitone over the octave
    std::array<float, 3> magnitudes;
};
struct FramePeaks
{
    double all;     // energy between lowest_hz and highest_hz
    double largest; // the largest peak's magnitude
    size_t begin, end;
};

// Which of the frames for_each_frame gives lie within the clip and within loud_within_db
// of the loudest.
std::vector<bool> loud_frames(std::span<const float> mono)
{
    std::vector<double> energies;
    for (size_t start = 0; start < mono.size(); start += hop)
    {
        double energy = 0;
        for (size_t i = start; i < std::min(mono.size(), start + frame_size); ++i)
            energy += double(mono[i]) * mono[i];
        // A frame that runs past the end holds less of a steady tone than the clip does.
        const bool inside = start + frame_size <= mono.size();
        energies.push_back(inside && std::isfinite(energy) ? energy : 0.0);
    }
    const double loudest = energies.empty() ? 0 : *std::max_element(energies.begin(), energies.end());
    std::vector<bool> loud(energies.size());
    for (size_t i = 0; i < energies.size(); ++i)
        loud[i] = loudest > 0 && energies[i] >= loudest * std::pow(10.0, -loud_within_db / 10);
    return loud;
}

using FineClasses = std::array<double, 12 * fine_steps>;

// Tenths of a semitone folded into the twelve classes, each step moved by the tuning.
std::array<double, 12> pitch_classes(const FineClasses& fine, double tuning)
{
    std::array<double, 12> sum{};
    for (int step = 0; step < 12 * fine_steps; ++step)
    {
        const double semitone = (step + 0.5) / fine_steps - tuning;
        sum[static_cast<size_t>((static_cast<int>(std::lround(semitone)) % 12 + 12) % 12)] +=
            fine[static_cast<size_t>(step)];
    }
    return sum;
}

using Profile = std::array<double, 12>;
struct ModeProfiles
{
    Profile major;
    Profile minor;
};

ModeProfiles profiles(KeyProfile profile)
{
    switch (profile)
    {
        case KeyProfile::krumhansl_kessler:
            return {{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88},
                    {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17}};
        case KeyProfile::temperley:
            return {{5.0, 2.0, 3.5, 2.0, 4.5, 4.0, 2.0, 4.5, 2.0, 3.5, 1.5, 4.0},
                    {5.0, 2.0, 3.5, 4.5, 2.0, 4.0, 2.0, 4.5, 3.5, 2.0, 1.5, 4.0}};
        case KeyProfile::triads: break;
    }
    return {{1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}};
}

// Pearson correlation of the chromagram with a profile turned to a tonic.
double fit(const std::array<float, 12>& chroma, const Profile& profile, int tonic)
{
    const double chroma_mean = std::accumulate(chroma.begin(), chroma.end(), 0.0) / 12;
    const double profile_mean = std::accumulate(profile.begin(), profile.end(), 0.0) / 12;
    double cross = 0, chroma_square = 0, profile_square = 0;
    for (int pc = 0; pc < 12; ++pc)
    {
        const double c = chroma[static_cast<size_t>(pc)] - chroma_mean;
        const double p = profile[static_cast<size_t>((pc - tonic + 12) % 12)] - profile_mean;
        cross += c * p;
        chroma_square += c * c;
        profile_square += p * p;
    }
    return chroma_square > 0 ? cross / std::sqrt(chroma_square * profile_square) : 0;
}
} // namespace

Chromagram chromagram(std::span<const float> mono)
{
    Chromagram result;
    if (mono.empty())
        return result;
    MagnitudeSpectra spectra(frame_size);
    const double bin_hz = analysis_rate / frame_size;
    const int low = static_cast<int>(std::ceil(lowest_hz / bin_hz));
    const int high = static_cast<int>(std::floor(highest_hz / bin_hz));

    // What sounds steadily under the notes (hum, an amplifier's buzz) is no part of them;
    // each bin's floor is its least magnitude over the loud frames. Notes that die away
    // keep most of their peaks above it, a steady tone keeps none.
    const auto loud = loud_frames(mono);
    std::vector<float> steady(static_cast<size_t>(spectra.bins()), 0.0f);
    const bool floor_read = std::count(loud.begin(), loud.end(), true) >= least_loud_frames;
    if (floor_read)
        std::fill(steady.begin(), steady.end(), std::numeric_limits<float>::max());

    // The floor is known only after the last loud frame, so each frame's peaks (a few
    // dozen) are kept to be counted then, rather than its whole spectrum.
    std::vector<FramePeaks> frames;
    std::vector<Peak> peaks;
    double peak_energy = 0, all_energy = 0;
    spectra.for_each_frame(mono, hop, [&](int index, std::span<const float> magnitude) {
        const auto at = [&](int k) { return double(magnitude[static_cast<size_t>(k)]); };
        if (floor_read && loud[static_cast<size_t>(index)])
            for (int k = low - 1; k <= high + 1; ++k)
                steady[static_cast<size_t>(k)] =
                    std::min(steady[static_cast<size_t>(k)], magnitude[static_cast<size_t>(k)]);
        double frame_all = 0;
        for (int k = low; k <= high; ++k)
            frame_all += at(k) * at(k);
        if (!(frame_all > 1e-12) || !std::isfinite(frame_all))
            return;
        // Running mean over the neighbourhood, to tell a partial from the noise around it.
        double window = 0;
        for (int k = low - neighbourhood; k <= low + neighbourhood; ++k)
            window += at(k);
        FramePeaks frame{frame_all, 0, peaks.size(), peaks.size()};
        double frame_peaks = 0;
        for (int k = low; k <= high; ++k)
        {
            if (k > low)
                window += at(k + neighbourhood) - at(k - neighbourhood - 1);
            const double m = at(k);
            if (!(m > at(k - 1) && m >= at(k + 1) && m > standing_out * window / (2 * neighbourhood + 1)))
                continue;
            // Where between the bins the partial lies, from the parabola through the log
            // magnitudes; a Hann window spreads its energy over about three bins.
            const double left = std::log(at(k - 1) + 1e-20), middle = std::log(m), right = std::log(at(k + 1) + 1e-20);
            const double curve = left - 2 * middle + right;
            const double offset = curve < 0 ? std::clamp(0.5 * (left - right) / curve, -0.5, 0.5) : 0.0;
            const double pitch = 69 + 12 * std::log2((k + offset) * bin_hz / 440);
            const double folded = std::fmod(std::fmod(pitch, 12.0) + 12.0, 12.0);
            const int step = std::min(12 * fine_steps - 1, static_cast<int>(folded * fine_steps));
            const double energy = at(k - 1) * at(k - 1) + m * m + at(k + 1) * at(k + 1);
            peaks.push_back({k,
                             step,
                             {magnitude[static_cast<size_t>(k - 1)], magnitude[static_cast<size_t>(k)],
                              magnitude[static_cast<size_t>(k + 1)]}});
            frame_peaks += energy;
            frame.largest = std::max(frame.largest, std::sqrt(energy));
        }
        frame.end = peaks.size();
        frames.push_back(frame);
        peak_energy += frame_peaks;
        all_energy += frame_all;
    });
    if (!(all_energy > 0))
        return result;

    // A peak's magnitude over the three bins around it, less each bin's floor when that
    // counts.
    const auto magnitude_of = [&](const Peak& peak, bool over_floor) {
        double energy = 0;
        for (size_t j = 0; j < 3; ++j)
        {
            const double m = peak.magnitudes[j];
            const double counted =
                over_floor ? std::max(0.0, m - double(steady[static_cast<size_t>(peak.bin) - 1 + j])) : m;
            energy += counted * counted;
        }
        return std::sqrt(energy);
    };
    // Tenths of a semitone over the octave first: instruments are seldom tuned to 440 Hz
    // exactly, and the tuning is read from where within the semitones the peaks fall.
    // Each frame counts by its loudness, its peaks relative to its largest and by what of
    // them rises over the floor, unless too little does: an organ's or a pad's chord is as
    // steady as a hum, and all of it is the sound.
    FineClasses whole{}, above_floor{};
    for (const auto& frame : frames)
        for (size_t i = frame.begin; i < frame.end; ++i)
        {
            const double scale = std::sqrt(frame.all) / frame.largest;
            whole[static_cast<size_t>(peaks[i].step)] += magnitude_of(peaks[i], false) * scale;
            above_floor[static_cast<size_t>(peaks[i].step)] += magnitude_of(peaks[i], true) * scale;
        }
    const bool over_floor = std::accumulate(above_floor.begin(), above_floor.end(), 0.0)
        >= least_share_above_floor * std::accumulate(whole.begin(), whole.end(), 0.0);
    const auto& fine = over_floor ? above_floor : whole;

    // The lowest strong partial of each frame, most often the root of a strummed or voiced
    // chord: the third and fifth sit above it.
    FineClasses lowest{};
    for (const auto& frame : frames)
    {
        double strongest = 0;
        for (size_t i = frame.begin; i < frame.end; ++i)
            strongest = std::max(strongest, magnitude_of(peaks[i], over_floor));
        for (size_t i = frame.begin; i < frame.end && strongest > 0; ++i)
            if (magnitude_of(peaks[i], over_floor) >= least_lowest_partial * strongest)
            {
                lowest[static_cast<size_t>(peaks[i].step)] += std::sqrt(frame.all);
                break;
            }
    }

    double along = 0, across = 0;
    for (int step = 0; step < 12 * fine_steps; ++step)
    {
        const double angle = 2 * std::numbers::pi * (step + 0.5) / fine_steps;
        along += fine[static_cast<size_t>(step)] * std::cos(angle);
        across += fine[static_cast<size_t>(step)] * std::sin(angle);
    }
    const double tuning = std::atan2(across, along) / (2 * std::numbers::pi); // semitones, -0.5 .. 0.5
    const auto sum = pitch_classes(fine, tuning);
    const double largest = *std::max_element(sum.begin(), sum.end());
    if (!(largest > 0) || !std::isfinite(largest))
        return result;
    for (size_t pc = 0; pc < 12; ++pc)
        result.classes[pc] = static_cast<float>(sum[pc] / largest);
    const auto bass = pitch_classes(lowest, tuning);
    const double bass_sum = std::accumulate(bass.begin(), bass.end(), 0.0);
    for (size_t pc = 0; pc < 12; ++pc)
        result.lowest[pc] = bass_sum > 0 ? static_cast<float>(bass[pc] / bass_sum) : 0.0f;
    result.tonal_share = static_cast<float>(std::min(1.0, peak_energy / all_energy));
    result.tuning_cents = static_cast<float>(tuning * 100);
    return result;
}

std::optional<MusicalKey> musical_key(const Chromagram& chroma, KeyProfile profile)
{
    // A lone note (a kick's, a tom's) is no key: at least a second pitch class must sound.
    const auto sounding = std::count_if(chroma.classes.begin(), chroma.classes.end(),
                                        [](float share) { return share >= least_second_class; });
    if (chroma.tonal_share < least_tonal_share || sounding < 2)
        return std::nullopt;
    const auto modes = profiles(profile);
    std::optional<MusicalKey> best;
    double best_fit = -2;
    // Keys that share two notes (A minor and C major, G major and G minor over a stray
    // A#) fit a chromagram about as well; the root, heard below the rest, tells them apart.
    for (int tonic = 0; tonic < 12; ++tonic)
        for (const bool minor : {false, true})
            if (const double f = fit(chroma.classes, minor ? modes.minor : modes.major, tonic)
                    + root_evidence * chroma.lowest[static_cast<size_t>(tonic)];
                f > best_fit)
            {
                best_fit = f;
                best = MusicalKey{tonic, minor};
            }
    // How well the tonic triad fits says whether there is a key at all, whatever profile
    // chose it: the profiles of whole keys fit a lone note or noise about as well.
    const auto triads = profiles(KeyProfile::triads);
    if (fit(chroma.classes, best->minor ? triads.minor : triads.major, best->tonic) < least_fit)
        return std::nullopt;
    return best;
}

std::optional<MusicalKey> musical_key(std::span<const float> mono, KeyProfile profile)
{
    return musical_key(chromagram(mono), profile);
}
} // namespace vantrel::analysis

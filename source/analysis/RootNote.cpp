#include "analysis/RootNote.h"

#include "analysis/AnalysisAudio.h"
#include "analysis/Spectra.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace vantrel::analysis
{
namespace
{
// 93 ms frames: two periods of 21.5 Hz, the lowest pitch looked for.
constexpr int frame_size = 2048;
constexpr int hop = 512;
constexpr int shortest_period = 5;             // 4.4 kHz
constexpr int longest_period = frame_size / 2; // 21.5 Hz
constexpr double periodic_enough = 0.15;       // YIN's normalised difference at the period
constexpr double quietest_db = -30;            // frames this far below the loudest are left out
constexpr double longest_look_seconds = 1.0;   // the pitch of a one-shot is set by its start
constexpr double voiced_share = 0.4;           // of the loud frames, to call the sound pitched
constexpr double agreeing_share = 0.5;         // of the voiced frames' votes, for one pitch class
constexpr int least_voiced_frames = 4;         // 70 ms

struct FftwFree
{
    void operator()(void* memory) const { fftwf_free(memory); }
};

// YIN's cumulative mean normalised difference by way of the frame's autocorrelation.
class PeriodFinder
{
public:
    PeriodFinder()
        : padded(static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * frame_size))),
          spectrum(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (frame_size + 1)))),
          difference(longest_period + 1), squared(longest_period + 1), cumulative(frame_size + 1)
    {
        const std::scoped_lock lock(fftw_planner_lock());
        forward = fftwf_plan_dft_r2c_1d(2 * frame_size, padded.get(), spectrum.get(), FFTW_ESTIMATE);
        backward = fftwf_plan_dft_c2r_1d(2 * frame_size, spectrum.get(), padded.get(), FFTW_ESTIMATE);
        if (forward == nullptr || backward == nullptr)
            throw std::runtime_error("no FFT plan");
    }
    ~PeriodFinder()
    {
        const std::scoped_lock lock(fftw_planner_lock());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
    }
    PeriodFinder(const PeriodFinder&) = delete;
    PeriodFinder& operator=(const PeriodFinder&) = delete;

    struct Period
    {
        double samples = 0;
        double aperiodicity = 1;
    };

    // The frame's samples are finite. The difference is scaled to the frame's peak, which
    // leaves the period as it is and keeps loud input within a float's range.
    Period find(const float* frame)
    {
        float peak = 0;
        for (int i = 0; i < frame_size; ++i)
            peak = std::max(peak, std::abs(frame[i]));
        if (!(peak > 0))
            return {};
        const float gain = 1 / peak;
        std::vector<double>& energy = cumulative; // energy[i]: sum of x^2 over [0, i)
        energy[0] = 0;
        for (int i = 0; i < frame_size; ++i)
        {
            const float sample = frame[i] * gain;
            padded.get()[i] = sample;
            padded.get()[frame_size + i] = 0;
            energy[static_cast<size_t>(i) + 1] = energy[static_cast<size_t>(i)] + double(sample) * sample;
        }
        fftwf_execute(forward);
        for (int k = 0; k <= frame_size; ++k)
        {
            const float re = spectrum.get()[k][0];
            const float im = spectrum.get()[k][1];
            spectrum.get()[k][0] = re * re + im * im;
            spectrum.get()[k][1] = 0;
        }
        fftwf_execute(backward);
        const double scale = 1.0 / (2 * frame_size);
        // d(tau) = sum over j < N - tau of (x[j] - x[j + tau])^2, and its running mean.
        double running = 0;
        difference[0] = 1;
        for (int tau = 1; tau <= longest_period; ++tau)
        {
            const double head = energy[static_cast<size_t>(frame_size - tau)];
            const double tail = energy[frame_size] - energy[static_cast<size_t>(tau)];
            const double d = std::max(0.0, head + tail - 2 * padded.get()[tau] * scale);
            running += d;
            squared[static_cast<size_t>(tau)] = d;
            difference[static_cast<size_t>(tau)] = running > 0 ? d * tau / running : 1;
        }
        // The first dip under the threshold, followed to its bottom; else the deepest.
        int best = -1;
        for (int tau = shortest_period; tau < longest_period; ++tau)
            if (difference[static_cast<size_t>(tau)] < periodic_enough)
            {
                while (tau + 1 < longest_period
                       && difference[static_cast<size_t>(tau) + 1] < difference[static_cast<size_t>(tau)])
                    ++tau;
                best = tau;
                break;
            }
        if (best < 0)
        {
            best = shortest_period;
            for (int tau = shortest_period; tau < longest_period; ++tau)
                if (difference[static_cast<size_t>(tau)] < difference[static_cast<size_t>(best)])
                    best = tau;
        }
        // Between samples, from the parabola through the plain difference around the dip:
        // nearer a parabola than its normalised form, which matters for short periods.
        const double left = squared[static_cast<size_t>(best) - 1];
        const double middle = squared[static_cast<size_t>(best)];
        const double right = squared[static_cast<size_t>(best) + 1];
        const double curve = left - 2 * middle + right;
        const double shift = curve > 0 ? std::clamp(0.5 * (left - right) / curve, -0.5, 0.5) : 0.0;
        return {best + shift, difference[static_cast<size_t>(best)]};
    }

private:
    std::unique_ptr<float, FftwFree> padded;
    std::unique_ptr<fftwf_complex, FftwFree> spectrum;
    fftwf_plan forward = nullptr;
    fftwf_plan backward = nullptr;
    std::vector<double> difference;
    std::vector<double> squared;
    std::vector<double> cumulative;
};

double median(std::vector<double> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}
} // namespace

std::optional<RootNote> root_note(std::span<const float> mono)
{
    if (mono.size() < static_cast<size_t>(hop))
        return std::nullopt;
    // Frame levels, to find the loud part.
    const auto frames = static_cast<int64_t>((mono.size() + hop - 1) / hop);
    std::vector<double> level(static_cast<size_t>(frames), 0.0);
    for (size_t i = 0; i < mono.size(); ++i)
        if (std::isfinite(mono[i]))
            level[i / hop] += double(mono[i]) * mono[i];
    const auto loudest = std::max_element(level.begin(), level.end());
    if (!(*loudest > 1e-10 * hop))
        return std::nullopt;
    const double floor = *loudest * std::pow(10.0, quietest_db / 10);
    // From where the sound starts (its first loud frame) for as long as it stays loud, in
    // frames that fit the audio: a frame padded with silence has no steady period.
    int64_t first = 0;
    while (level[static_cast<size_t>(first)] < floor)
        ++first;
    const auto fitting = std::max<int64_t>(first + 1, (static_cast<int64_t>(mono.size()) - frame_size) / hop + 1);
    const auto last =
        std::min({frames, fitting, first + static_cast<int64_t>(longest_look_seconds * analysis_rate / hop)});

    PeriodFinder finder;
    std::vector<float> frame(frame_size);
    std::vector<double> pitches;
    std::vector<double> weights;
    int loud = 0;
    for (int64_t f = first; f < last; ++f)
    {
        if (level[static_cast<size_t>(f)] < floor)
            continue;
        ++loud;
        const auto start = static_cast<size_t>(f * hop);
        for (size_t i = 0; i < frame.size(); ++i)
        {
            const float sample = start + i < mono.size() ? mono[start + i] : 0.0f;
            frame[i] = std::isfinite(sample) ? sample : 0.0f;
        }
        const auto period = finder.find(frame.data());
        if (period.aperiodicity < periodic_enough)
        {
            pitches.push_back(69 + 12 * std::log2(analysis_rate / period.samples / 440));
            weights.push_back(std::sqrt(level[static_cast<size_t>(f)]));
        }
    }
    // The pitch class most periodic frames agree on, each voting by its amplitude: a glide
    // or a slide holds the note it starts on, loudest, longest.
    std::array<double, 12> votes{};
    std::array<int, 12> frames_voting{};
    for (size_t i = 0; i < pitches.size(); ++i)
    {
        const auto pitch_class = static_cast<size_t>((static_cast<int>(std::lround(pitches[i])) % 12 + 12) % 12);
        votes[pitch_class] += weights[i];
        ++frames_voting[pitch_class];
    }
    const auto winner = static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());
    const double all_votes = std::accumulate(votes.begin(), votes.end(), 0.0);
    if (static_cast<double>(pitches.size()) < voiced_share * loud
        || frames_voting[static_cast<size_t>(winner)] < least_voiced_frames
        || votes[static_cast<size_t>(winner)] < agreeing_share * all_votes)
        return std::nullopt;
    std::map<int, std::vector<double>> octaves; // note: pitches that round to it
    for (const double p : pitches)
        if (const int note = static_cast<int>(std::lround(p)); (note % 12 + 12) % 12 == winner)
            octaves[note].push_back(p);
    const auto most = std::max_element(octaves.begin(), octaves.end(),
                                       [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    const int note = most->first;
    if (note < 0 || note > 127)
        return std::nullopt;
    const double pitch = median(most->second);
    return RootNote{note, static_cast<float>(std::clamp((pitch - note) * 100, -50.0, 50.0))};
}
} // namespace vantrel::analysis

#include "preparation/OverlapStretcher.h"

#include "preparation/Restretcher.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantrel
{
namespace
{
// The decoded input around where the stretch reads, refilled in large reads (a reversed
// reader seeks once per read).
class InputWindow
{
public:
    InputWindow(AudioFrames& input, int span) : input(input), audio(input.channels(), span + refill) {}

    // Makes [from, to) readable: keeps what is there from `from` on, reads what is missing.
    // Frames beyond the input read as silence.
    void hold(int64_t from, int64_t to)
    {
        if (from > base && from < base + filled)
        {
            const int drop = static_cast<int>(from - base);
            for (int c = 0; c < audio.getNumChannels(); ++c)
                std::memmove(audio.getWritePointer(c), audio.getReadPointer(c, drop),
                             sizeof(float) * static_cast<size_t>(filled - drop));
            filled -= drop;
            base = from;
        }
        else if (from >= base + filled)
        {
            base = from;
            filled = 0;
        }
        while (base + filled < to)
        {
            // A large step between windows (a loop sped up a lot) needs more room.
            if (audio.getNumSamples() - filled < refill)
                audio.setSize(audio.getNumChannels(), filled + 2 * refill, true, false, false);
            const int room = audio.getNumSamples() - filled;
            const int count = std::min(room, refill);
            const int64_t start = base + filled;
            const int64_t real = std::clamp<int64_t>(input.length() - start, 0, count);
            std::vector<float*> at(static_cast<size_t>(audio.getNumChannels()));
            for (int c = 0; c < audio.getNumChannels(); ++c)
                at[static_cast<size_t>(c)] = audio.getWritePointer(c, filled);
            if (real > 0)
                input.read(at.data(), start, static_cast<int>(real));
            for (int c = 0; c < audio.getNumChannels(); ++c)
                std::fill(at[static_cast<size_t>(c)] + real, at[static_cast<size_t>(c)] + count, 0.0f);
            filled += count;
        }
    }

    const float* channel(int c, int64_t at) const { return audio.getReadPointer(c, static_cast<int>(at - base)); }

private:
    static constexpr int refill = 32768;
    AudioFrames& input;
    juce::AudioBuffer<float> audio;
    int64_t base = 0;
    int filled = 0;
};
} // namespace

void overlap_stretch(AudioFrames& input, double sample_rate, double time_ratio, float* const* output, int output_length,
                     const std::function<void(int64_t)>& progress, const std::stop_token& cancel)
{
    const int channels = input.channels();
    // About 23 ms windows overlapping by half; each may move up to a quarter window.
    const int hop = std::max(64, static_cast<int>(std::lround(sample_rate * 0.0116)));
    const int window = 2 * hop;
    const int tolerance = hop / 2;
    std::vector<float> fade(static_cast<size_t>(window));
    for (int j = 0; j < window; ++j)
        fade[static_cast<size_t>(j)] = 0.5f - 0.5f * static_cast<float>(std::cos(2.0 * M_PI * j / window));

    for (int c = 0; c < channels; ++c)
        std::fill(output[c], output[c] + output_length, 0.0f);
    InputWindow held(input, 4 * window + 4 * tolerance);
    std::vector<float> natural(static_cast<size_t>(hop));
    std::vector<float> candidates(static_cast<size_t>(hop + 2 * tolerance));

    int64_t previous = 0; // where the last window was taken from
    int64_t reported = 0;
    for (int64_t frame = 0;; ++frame)
    {
        const int64_t out_at = frame * hop;
        if (out_at >= output_length)
            break;
        if (frame % 64 == 0 && cancel.stop_requested())
            throw restretch_cancelled();

        int64_t taken = 0;
        if (frame > 0)
        {
            // Where the input would go on from the last window, and where the output's
            // pace says this one belongs; the best match near the second wins.
            const int64_t continuation = previous + hop;
            const auto ideal = static_cast<int64_t>(static_cast<double>(out_at) / time_ratio);
            const int64_t lowest = std::max<int64_t>(0, ideal - tolerance);
            held.hold(std::min(continuation, lowest), std::max(continuation, lowest + 2 * tolerance) + window);
            std::fill(natural.begin(), natural.end(), 0.0f);
            std::fill(candidates.begin(), candidates.end(), 0.0f);
            for (int c = 0; c < channels; ++c)
            {
                const float* from = held.channel(c, continuation);
                const float* around = held.channel(c, lowest);
                for (int j = 0; j < hop; ++j)
                    natural[static_cast<size_t>(j)] += from[j];
                for (int j = 0; j < hop + 2 * tolerance; ++j)
                    candidates[static_cast<size_t>(j)] += around[j];
            }
            // Coarse search every 4th shift over every 4th sample, then finely around the best.
            const auto score = [&](int shift, int step) {
                double product = 0.0;
                double energy = 1e-9;
                const float* candidate = candidates.data() + shift;
                for (int j = 0; j < hop; j += step)
                {
                    product += static_cast<double>(natural[static_cast<size_t>(j)]) * candidate[j];
                    energy += static_cast<double>(candidate[j]) * candidate[j];
                }
                return product / std::sqrt(energy);
            };
            int best = 0;
            double best_score = -1e300;
            for (int shift = 0; shift <= 2 * tolerance; shift += 4)
                if (const double s = score(shift, 4); s > best_score)
                {
                    best_score = s;
                    best = shift;
                }
            const int coarse = best;
            for (int shift = std::max(0, coarse - 3); shift <= std::min(2 * tolerance, coarse + 3); ++shift)
                if (const double s = score(shift, 1); s > best_score)
                {
                    best_score = s;
                    best = shift;
                }
            taken = lowest + best;
        }
        else
        {
            held.hold(0, window);
        }
        previous = taken;

        const int count = static_cast<int>(std::min<int64_t>(window, output_length - out_at));
        for (int c = 0; c < channels; ++c)
        {
            const float* from = held.channel(c, taken);
            float* to = output[c] + out_at;
            // The very first window starts at full level rather than fading in.
            for (int j = 0; j < count; ++j)
                to[j] += (frame == 0 && j < hop ? 1.0f : fade[static_cast<size_t>(j)]) * from[j];
        }
        // What lies before the next window's start is complete now.
        const int64_t complete = std::min<int64_t>(out_at + hop, output_length);
        if (complete - reported >= 4096 || complete == output_length)
        {
            reported = complete;
            progress(complete);
        }
    }
    if (reported < output_length)
        progress(output_length);
}
} // namespace vantrel

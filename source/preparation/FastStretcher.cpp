#include "preparation/FastStretcher.h"

#include "base/ThreadRole.h"
#include "preparation/OverlapStretcher.h"
#include "preparation/Restretcher.h"
#include "preparation/StretchWorker.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vantrel
{
namespace
{
using Stretcher = RubberBand::RubberBandStretcher;
constexpr int block_size = 2048;
constexpr Stretcher::Options fast_options = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFaster
    | Stretcher::OptionThreadingNever | Stretcher::OptionPhaseIndependent;
// Below this much output one thread does it all in a fraction of a second, and a second
// one would only take time from the finer stretch running beside it.
constexpr double split_above_seconds = 20.0;

// Stretches channels [first, first + count) of the input into the same channels of
// output, publishing how far every one of them is written.
void stretch_channels(AudioFrames& input, int first, int count, double sample_rate, double time_ratio,
                      double pitch_scale, float* const* output, int output_length, std::atomic<int64_t>& written,
                      const std::stop_token& cancel, const std::function<void()>& after_block)
{
    const int all_channels = input.channels();
    const int64_t input_length = input.length();
    Stretcher stretcher(static_cast<size_t>(sample_rate), static_cast<size_t>(count), fast_options, time_ratio,
                        pitch_scale);
    stretcher.setMaxProcessSize(block_size);

    juce::AudioBuffer<float> block(all_channels, block_size);
    juce::AudioBuffer<float> retrieved(count, block_size);
    std::vector<const float*> in(static_cast<size_t>(count));
    std::vector<float*> out(static_cast<size_t>(count));
    // The library asks for silence before the audio and delays its output by as much;
    // both are taken off so the result lines up with the input.
    int64_t to_skip = static_cast<int64_t>(stretcher.getStartDelay());
    int64_t position = 0;
    int64_t done = 0;

    const auto take_output = [&] {
        int available = 0;
        while ((available = stretcher.available()) > 0)
        {
            const int now = std::min(available, block_size);
            for (int c = 0; c < count; ++c)
                out[static_cast<size_t>(c)] = retrieved.getWritePointer(c);
            int got = static_cast<int>(stretcher.retrieve(out.data(), static_cast<size_t>(now)));
            int from = 0;
            if (to_skip > 0)
            {
                const int skipped = static_cast<int>(std::min<int64_t>(to_skip, got));
                to_skip -= skipped;
                from = skipped;
            }
            const int usable = static_cast<int>(std::min<int64_t>(got - from, output_length - done));
            if (usable > 0)
            {
                for (int c = 0; c < count; ++c)
                    juce::FloatVectorOperations::copy(output[first + c] + done, retrieved.getReadPointer(c, from),
                                                      usable);
                done += usable;
                written.store(done);
            }
        }
        return available;
    };

    // The padding goes in as silence.
    block.clear();
    for (auto pad = static_cast<int64_t>(stretcher.getPreferredStartPad()); pad > 0;)
    {
        const int now = static_cast<int>(std::min<int64_t>(pad, block_size));
        for (int c = 0; c < count; ++c)
            in[static_cast<size_t>(c)] = block.getReadPointer(first + c);
        stretcher.process(in.data(), static_cast<size_t>(now), false);
        pad -= now;
        take_output();
    }
    while (position < input_length && done < output_length)
    {
        if (cancel.stop_requested())
            throw restretch_cancelled();
        const int now = static_cast<int>(std::min<int64_t>(block_size, input_length - position));
        input.read(block.getArrayOfWritePointers(), position, now);
        position += now;
        for (int c = 0; c < count; ++c)
            in[static_cast<size_t>(c)] = block.getReadPointer(first + c);
        stretcher.process(in.data(), static_cast<size_t>(now), false);
        take_output();
        after_block();
    }
    // What the library still holds after the last input comes out as silence goes in
    // after it; its own end-of-input flush may leave a jump in the waveform.
    block.clear();
    for (int c = 0; c < count; ++c)
        in[static_cast<size_t>(c)] = block.getReadPointer(first + c);
    for (int idle = 0; done < output_length && idle < 64; ++idle)
    {
        if (cancel.stop_requested())
            throw restretch_cancelled();
        stretcher.process(in.data(), static_cast<size_t>(block_size), false);
        take_output();
    }
    // The rest stays silent.
    written.store(output_length);
}
} // namespace

void fast_restretch(const OpenFrames& open, double sample_rate, double time_ratio, double pitch_scale,
                    juce::AudioBuffer<float>& output, const std::function<void(int64_t)>& progress,
                    std::stop_token cancel)
{
    auto input = open();
    const int channels = input->channels();
    output.clear();
    // Taken once here: the threads write their own channels through these pointers only.
    float* const* channel_data = output.getArrayOfWritePointers();
    const int output_length = output.getNumSamples();
    // A tempo change alone needs no phase vocoder: the overlap-add stretch is many times
    // cheaper, and leaves the second core to the finer stretch.
    if (pitch_scale == 1.0)
    {
        overlap_stretch(*input, sample_rate, time_ratio, channel_data, output_length, progress, cancel);
        return;
    }
    const bool split = channels > 1 && output.getNumSamples() > split_above_seconds * sample_rate;
    const int here = split ? (channels + 1) / 2 : channels;
    std::atomic<int64_t> written_here{0};
    std::atomic<int64_t> written_there{split ? 0 : output.getNumSamples()};

    // The other half of the channels, on a thread of its own with its own decoder.
    std::unique_ptr<StretchWorker> there;
    if (split)
        there = std::make_unique<StretchWorker>(cancel, [&, here](std::stop_token stop) {
            auto own_input = open();
            stretch_channels(*own_input, here, channels - here, sample_rate, time_ratio, pitch_scale, channel_data,
                             output_length, written_there, stop, [] {});
        });

    int64_t reported = 0;
    const auto report = [&] {
        const int64_t ready = std::min(written_here.load(), written_there.load());
        if (ready > reported)
        {
            reported = ready;
            progress(ready);
        }
    };
    stretch_channels(*input, 0, here, sample_rate, time_ratio, pitch_scale, channel_data, output_length, written_here,
                     cancel, report);
    if (there != nullptr)
    {
        while (!there->finished())
        {
            report();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        there->join_and_rethrow();
    }
    report();
}
} // namespace vantrel

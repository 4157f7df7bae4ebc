/*
 * Stretches and pitch-shifts a whole recording offline with Rubber Band, reading the input twice:
 * a study pass, then a processing pass whose output is collected block by block into one buffer.
 * The overload taking a shared buffer returns a plain copy when both ratios are 1 and otherwise
 * wraps the buffer in frames for the other overload. Ratios, input length and result size are
 * checked before the stretcher is made. A stop leaves by exception, which frees the partial
 * output.
 */
#include "preparation/Restretcher.h"

#include "base/Log.h"
#include "preparation/ScopedTimer.h"
#include "preparation/AudioFrames.h"

#include <fmt/format.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vantrel
{
namespace
{
// Both passes read into one buffer of study_block_size frames, so this must not grow beyond that.
constexpr int block_size = 1024;
constexpr int study_block_size = 16384;
constexpr int overshoot_room = 4096;
// Offline mode is what allows the study pass and needs the final flag on the last block of both
// passes.
constexpr RubberBand::RubberBandStretcher::Options stretch_options =
    RubberBand::RubberBandStretcher::OptionProcessOffline | RubberBand::RubberBandStretcher::OptionStretchPrecise
    | RubberBand::RubberBandStretcher::OptionPitchHighQuality | RubberBand::RubberBandStretcher::OptionEngineFiner;

void check_cancel(const std::stop_token& cancel)
{
    if (cancel.stop_requested())
        throw restretch_cancelled();
}

bool usable_ratio(double value)
{
    return std::isfinite(value) && value > 0.0;
}
} // namespace

std::unique_ptr<juce::AudioBuffer<float>> restretch(std::shared_ptr<juce::AudioBuffer<float>> source,
                                                    double sample_rate, double time_ratio, double pitch_scale,
                                                    std::stop_token cancel)
{
    // The exact comparison is meant: a ratio even slightly off 1 is still stretched. The caller
    // gets its own copy, so changing the result leaves the shared source alone.
    if (time_ratio == 1.0 && pitch_scale == 1.0)
    {
        log_line("Warning: skipping redundant restretch with no time/pitch stretch");
        return std::make_unique<juce::AudioBuffer<float>>(*source);
    }
    BufferFrames frames(std::move(source));
    return restretch(frames, sample_rate, time_ratio, pitch_scale, std::move(cancel));
}

std::unique_ptr<juce::AudioBuffer<float>> restretch(AudioFrames& source, double sample_rate, double time_ratio,
                                                    double pitch_scale, std::stop_token cancel)
{
    // A tempo or stretch of 0 would hand the library an infinite or zero ratio.
    if (!usable_ratio(time_ratio) || !usable_ratio(pitch_scale) || !(sample_rate >= 1.0))
        throw std::runtime_error(
            fmt::format("Cannot restretch with time ratio {} and pitch scale {} at {} Hz: each must be a "
                        "finite number above 0",
                        time_ratio, pitch_scale, sample_rate));

    log_line("Restretching audio by: {}, detune-ratio: {}", time_ratio, pitch_scale);
    const int channels = source.channels();
    const auto length = source.length();
    // Positions and counts below are int, so a longer input must be refused before the cast.
    if (length > std::numeric_limits<int>::max())
        throw std::runtime_error("Cannot restretch: the audio is too long");
    const int input_length = static_cast<int>(length);
    const ScopedTimer timer(fmt::format("Restretched {} seconds of audio - stretch: {}, detune: {}",
                                        input_length / sample_rate, time_ratio, pitch_scale));
    // For example, 441000 frames at a ratio of 1.5 give 661500; a fraction of a frame is dropped.
    const auto expected = static_cast<uint64_t>(input_length * time_ratio);
    // Passing this check also keeps the later cast of expected to int in range: even with one
    // channel, 1 GiB of floats is 268435456 frames.
    check_restretched_size(expected, channels, time_ratio);

    check_cancel(cancel);
    RubberBand::RubberBandStretcher stretcher(static_cast<size_t>(sample_rate), static_cast<size_t>(channels),
                                              stretch_options, time_ratio, pitch_scale);
    stretcher.setMaxProcessSize(block_size);
    stretcher.setExpectedInputDuration(static_cast<size_t>(input_length));

    // Studied in parts, so a stop is noticed within a fraction of a second of any sample.
    juce::AudioBuffer<float> input(channels, study_block_size);
    for (int position = 0; position < input_length; position += study_block_size)
    {
        check_cancel(cancel);
        // 40000 frames are studied as 16384, 16384 and 7232; the last block is the one whose end
        // equals the input length, and it carries the final flag.
        const int count = std::min(study_block_size, input_length - position);
        source.read(input.getArrayOfWritePointers(), position, count);
        stretcher.study(input.getArrayOfReadPointers(), static_cast<size_t>(count), position + count == input_length);
    }
    check_cancel(cancel);

    // A little room beyond the expected length, so the usual small overshoot needs no
    // second buffer.
    auto output = std::make_unique<juce::AudioBuffer<float>>(channels, static_cast<int>(expected) + overshoot_room);
    std::vector<float*> output_at(static_cast<size_t>(channels));
    int written = 0;
    for (int position = 0; position < input_length; position += block_size)
    {
        check_cancel(cancel);
        const int count = std::min(block_size, input_length - position);
        // The final flag tells the stretcher that no input follows, so it can give out its
        // held-back tail, which this same turn of the loop then collects.
        const bool final = position + count == input_length;
        source.read(input.getArrayOfWritePointers(), position, count);
        stretcher.process(input.getArrayOfReadPointers(), static_cast<size_t>(count), final);

        const int available = stretcher.available();
        // The stretcher may take in several blocks before it has output to give, so an empty turn
        // is normal.
        if (available <= 0)
            continue;
        // Using >= keeps written below the buffer's length, so the write pointers taken at that
        // position stay within the buffer even when the space is used exactly.
        if (written + available >= output->getNumSamples())
        {
            check_cancel(cancel);
            log_line("Warning: restretching output buffer was too small, resizing by {} samples",
                     static_cast<int64_t>(written) + available - static_cast<int64_t>(expected) + 1);
            // The first flag keeps the samples written so far. The write pointers are taken after
            // this, since growing may move the data.
            output->setSize(channels, written + available + 1, true, false, false);
        }
        check_cancel(cancel);
        for (int c = 0; c < channels; ++c)
            output_at[static_cast<size_t>(c)] = output->getWritePointer(c, written);
        written += static_cast<int>(stretcher.retrieve(output_at.data(), static_cast<size_t>(available)));
    }
    check_cancel(cancel);
    // Cuts the length down to what really came out, while the last flag keeps the allocation and
    // so avoids another copy.
    output->setSize(channels, written, true, false, true);
    return output;
}

void check_restretched_size(uint64_t frames, int channels, double time_ratio)
{
    // Multiplied as double, so a huge frame count cannot wrap round and pass. In stereo the limit
    // is 134217728 frames; exactly that many are still accepted.
    if (static_cast<double>(frames) * channels * sizeof(float) > max_restretched_bytes)
        throw std::runtime_error(
            fmt::format("Cannot restretch by {}: the audio would exceed {} bytes", time_ratio, max_restretched_bytes));
}
} // namespace vantrel

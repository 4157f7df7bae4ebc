#include "preparation/Restretcher.h"

#include "base/Log.h"
#include "preparation/ScopedTimer.h"

#include <fmt/format.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vantrel
{
namespace
{
constexpr int block_size = 1024;
// Studied in parts, so a stop is noticed within a fraction of a second of any sample.
constexpr int study_block_size = 16384;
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
    if (time_ratio == 1.0 && pitch_scale == 1.0)
    {
        log_line("Warning: skipping redundant restretch with no time/pitch stretch");
        return std::make_unique<juce::AudioBuffer<float>>(*source);
    }
    // A tempo or stretch of 0 would hand the library an infinite or zero ratio.
    if (!usable_ratio(time_ratio) || !usable_ratio(pitch_scale) || !(sample_rate >= 1.0))
        throw std::runtime_error(
            fmt::format("Cannot restretch with time ratio {} and pitch scale {} at {} Hz: each must be a "
                        "finite number above 0",
                        time_ratio, pitch_scale, sample_rate));

    log_line("Restretching audio by: {}, detune-ratio: {}", time_ratio, pitch_scale);
    const int channels = source->getNumChannels();
    const int input_length = source->getNumSamples();
    const ScopedTimer timer(fmt::format("Restretched {} seconds of audio - stretch: {}, detune: {}",
                                        input_length / sample_rate, time_ratio, pitch_scale));
    const auto expected = static_cast<uint64_t>(input_length * time_ratio);
    if (static_cast<double>(expected) * channels * sizeof(float) > max_restretched_bytes)
        throw std::runtime_error(
            fmt::format("Cannot restretch by {}: the audio would exceed {} bytes", time_ratio, max_restretched_bytes));

    check_cancel(cancel);
    RubberBand::RubberBandStretcher stretcher(static_cast<size_t>(sample_rate), static_cast<size_t>(channels),
                                              stretch_options, time_ratio, pitch_scale);
    stretcher.setMaxProcessSize(block_size);
    stretcher.setExpectedInputDuration(static_cast<size_t>(input_length));

    std::vector<const float*> input_at(static_cast<size_t>(channels));
    for (int position = 0; position < input_length; position += study_block_size)
    {
        check_cancel(cancel);
        const int count = std::min(study_block_size, input_length - position);
        for (int c = 0; c < channels; ++c)
            input_at[static_cast<size_t>(c)] = source->getReadPointer(c, position);
        stretcher.study(input_at.data(), static_cast<size_t>(count), position + count == input_length);
    }
    check_cancel(cancel);

    auto output = std::make_unique<juce::AudioBuffer<float>>(channels, static_cast<int>(expected));
    std::vector<float*> output_at(static_cast<size_t>(channels));
    int written = 0;
    for (int position = 0; position < input_length; position += block_size)
    {
        check_cancel(cancel);
        const int count = std::min(block_size, input_length - position);
        const bool final = position + count == input_length;
        for (int c = 0; c < channels; ++c)
            input_at[static_cast<size_t>(c)] = source->getReadPointer(c, position);
        stretcher.process(input_at.data(), static_cast<size_t>(count), final);

        const int available = stretcher.available();
        if (available <= 0)
            continue;
        if (written + available >= output->getNumSamples())
        {
            check_cancel(cancel);
            log_line("Warning: restretching output buffer was too small, resizing by {} samples",
                     static_cast<int64_t>(written) + available - static_cast<int64_t>(expected) + 1);
            output->setSize(channels, written + available + 1, true, false, false);
        }
        check_cancel(cancel);
        for (int c = 0; c < channels; ++c)
            output_at[static_cast<size_t>(c)] = output->getWritePointer(c, written);
        written += static_cast<int>(stretcher.retrieve(output_at.data(), static_cast<size_t>(available)));
    }
    check_cancel(cancel);
    output->setSize(channels, written, true, false, true);
    return output;
}
} // namespace vantrel

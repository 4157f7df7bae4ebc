/*
 * Opens encoded samples as FLAC readers and refuses those whose channels, rate or length fall
 * outside the accepted ranges. open_source_sample gets the bytes from the source and passes them
 * to open_sample_reader, which logs the exact reason and throws a general error.
 */
#include "preparation/SampleDecoding.h"

#include "base/Log.h"

#include <stdexcept>

namespace vantrel
{
namespace
{
const char* format_problem(const juce::AudioFormatReader& reader)
{
    if (reader.numChannels < 1 || reader.numChannels > 8)
        return "not 1 to 8 channels";
    // Written as a negated range so that a NaN rate is refused too.
    if (!(reader.sampleRate >= 8000.0 && reader.sampleRate <= 384000.0))
        return "sample rate outside 8 to 384 kHz";
    if (reader.lengthInSamples < 1)
        return "no audio";
    // The channel count was checked above, so this cannot divide by zero. Stereo allows 67108864
    // frames, about 25 minutes at 44.1 kHz.
    const auto frames_that_fit = max_sample_bytes / (sizeof(float) * reader.numChannels);
    if (static_cast<uint64_t>(reader.lengthInSamples) > frames_that_fit)
        return "longer than the plug-in can hold";
    return nullptr;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> open_sample_reader(juce::InputStream* stream, const std::string& audio_id)
{
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader(flac.createReaderFor(stream, true));
    const char* problem = reader == nullptr ? "not FLAC" : format_problem(*reader);
    if (problem != nullptr)
    {
        log_line("Audio {} is unusable: {}", audio_id, problem);
        throw std::runtime_error("Failed to read audio: " + audio_id);
    }
    return reader;
}

std::unique_ptr<juce::AudioFormatReader> open_source_sample(SampleSource& samples, const std::string& audio_id,
                                                            std::stop_token cancel)
{
    // Kept outside the try, so a failed or cancelled read makes the source forget nothing.
    auto encoded = samples.read(audio_id, std::move(cancel));
    try
    {
        return open_sample_reader(encoded.stream.release(), audio_id);
    }
    catch (const std::runtime_error&)
    {
        if (encoded.from_cache)
            samples.forget(audio_id);
        throw;
    }
}
} // namespace vantrel

// Bytes from the sample cache (or a download) opened as a sample and decoded.
#include "preparation/SampleDecoding.h"

#include "FuzzRequire.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace
{
// Past the few frames a small input holds, the reader only fills in silence for what
// the header claims, so reading on adds time and no new code.
constexpr juce::int64 max_frames_read = 1 << 15;
constexpr int frames_per_read = 8192;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    try
    {
        reader = vantrel::open_sample_reader(new juce::MemoryInputStream(data, size, false), "fuzz");
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    // What open_sample_reader promises of every reader it returns.
    require(reader != nullptr, "a reader is returned");
    require(reader->numChannels >= 1 && reader->numChannels <= 8, "1 to 8 channels");
    require(reader->sampleRate >= 8000.0 && reader->sampleRate <= 384000.0, "8 to 384 kHz");
    require(reader->lengthInSamples >= 1
                && static_cast<uint64_t>(reader->lengthInSamples)
                    <= vantrel::max_sample_bytes / (sizeof(float) * reader->numChannels),
            "a length whose floats fit");

    const auto frames = std::min<juce::int64>(reader->lengthInSamples, max_frames_read);
    // Kept across inputs: a fresh buffer per input costs more than the decoding.
    static juce::AudioBuffer<float> buffer;
    buffer.setSize(static_cast<int>(reader->numChannels), frames_per_read, false, false, true);
    for (juce::int64 start = 0; start < frames; start += frames_per_read)
    {
        const auto count = static_cast<int>(std::min<juce::int64>(frames_per_read, frames - start));
        reader->read(&buffer, 0, count, start, true, true);
        // Decoded integer samples become floats in [-1, 1], whatever the bytes were.
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto range = buffer.findMinMax(channel, 0, count);
            require(range.getStart() >= -1.0f && range.getEnd() <= 1.0f, "decoded samples within [-1, 1]");
        }
    }
    return 0;
}

// A file handed to "vantrel-server import", read as the decoder child reads it: its
// chunks walked, its frames counted, then decoded.
#include "library/AudioDecoding.h"
#include "library/ChunkWalk.h"

#include "FuzzRequire.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        juce::MemoryInputStream stream(data, size, false);
        const auto walk = vantrel::server::walk_chunks(stream);
        require(!walk.audio_bytes || *walk.audio_bytes <= size, "the audio bytes found are inside the file");
        require(walk.fault.empty() || !walk.audio_bytes, "a fault comes without audio bytes");
    }

    const auto decoded =
        vantrel::server::decode_audio([&] { return std::make_unique<juce::MemoryInputStream>(data, size, false); });
    if (!decoded.refusal.empty())
    {
        require(decoded.audio.getNumSamples() == 0, "a refused file hands back no audio");
        return 0;
    }
    // What the importer goes on to store, as the child would hand it over.
    const auto& audio = decoded.audio;
    require(audio.getNumChannels() == 1 || audio.getNumChannels() == 2, "mono or stereo");
    require(decoded.sample_rate >= 8000 && decoded.sample_rate <= 192000, "8 to 192 kHz");
    require(decoded.bits_per_sample == 16 || decoded.bits_per_sample == 24, "16 or 24 bits");
    require(audio.getNumSamples() >= 1
                && audio.getNumSamples() <= decoded.sample_rate * vantrel::server::longest_import_seconds,
            "a length within the longest taken");
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* samples = audio.getReadPointer(c);
        require(std::all_of(samples, samples + audio.getNumSamples(), [](float x) { return std::isfinite(x); }),
                "finite samples");
    }
    return 0;
}

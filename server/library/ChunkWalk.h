#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::server
{
// A WAV (RIFF or RF64) or AIFF file's chunks, checked against the bytes the file holds
// before a decoder reads it: decoders allocate, seek and loop by these size and count
// fields as they stand.
struct ChunkWalk
{
    std::string fault;                   // why the chunks cannot be trusted; empty when they can
    std::optional<uint64_t> audio_bytes; // the sample bytes of the "data" or "SSND" chunk
};

// Other formats come back with no fault and no audio bytes.
ChunkWalk walk_chunks(juce::InputStream& input);
} // namespace vantrel::server

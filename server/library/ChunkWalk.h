#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::server
{
// A WAV (RIFF or RF64) or AIFF file's chunks, checked against the bytes the file holds
// before a decoder reads it: decoders allocate, seek and loop by these size and count
// fields as they stand.
struct ChunkWalk
{
    std::string fault;                   // why the chunks cannot be trusted; empty when they can
    std::optional<uint64_t> audio_bytes; // the sample bytes of the "data" or "SSND" chunk
    std::vector<uint64_t> metadata;      // where each chunk but the format and the audio starts
};

// Other formats come back with no fault and no audio bytes.
ChunkWalk walk_chunks(juce::InputStream& input);

// The stream with the walk's metadata chunks named "JUNK", which readers skip: the import
// keeps no metadata, so JUCE's parsers of it (loop points, cues, labels, XML, text in
// whatever encoding) never see the file's bytes.
std::unique_ptr<juce::InputStream> without_metadata(std::unique_ptr<juce::InputStream> stream, const ChunkWalk& walk);
} // namespace vantrel::server

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vantrel::server
{
// The frames a compressed file's audio really holds, decoded to its end with the codec's
// own library. JUCE's readers report the length the header declares and fill in silence
// where the audio runs out, so their length alone is a claim.
struct FrameCount
{
    uint64_t frames = 0;
    bool damaged = false; // the codec met data it could not decode on the way
};

FrameCount count_flac_frames(juce::InputStream& input);
FrameCount count_ogg_frames(juce::InputStream& input);
} // namespace vantrel::server

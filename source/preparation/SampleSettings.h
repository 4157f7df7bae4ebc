#pragma once

#include "playback/PlaybackSettings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel
{
// A loop's own tempo and the length of its slices.
struct LoopSettings
{
    float bpm = 120.0f;
    float slice_beats = 4.0f;
};

// What the user asked of a sample, as the engine and the preparation see it.
struct SampleSettings
{
    uint64_t sample_id = 0;
    std::string audio_id;
    EnvelopeSettings envelope;
    float detune = 0.0f; // semitones
    float stretch = 1.0f;
    bool reversed = false;
    std::optional<LoopSettings> loop;
};
} // namespace vantrel

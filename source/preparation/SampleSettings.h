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
    float bpm = limits::default_tempo_bpm;
    float slice_beats = limits::default_slice_beats;
};

// What the user asked of a sample, as the engine and the preparation see it.
struct SampleSettings
{
    uint64_t sample_id = 0;
    std::string audio_id;
    EnvelopeSettings envelope;
    float detune = limits::default_detune; // semitones
    float stretch = limits::default_stretch;
    bool reversed = false;
    std::optional<LoopSettings> loop;
};

// Which sample was chosen, and as what: the part of the settings no host parameter holds.
struct ChosenSample
{
    uint64_t sample_id = 0;
    std::string audio_id;
    std::optional<float> loop_bpm; // a loop at this tempo; none for a one-shot

    bool operator==(const ChosenSample&) const = default;
};
ChosenSample chosen_sample_of(const SampleSettings& settings);

// Every number of the settings (and of its loop) brought into range, each change logged.
void bound_sample_settings(SampleSettings& settings);

// Whether the audio the settings make differs: the envelope and the id change nothing
// a stretch in progress makes.
bool makes_other_audio(const SampleSettings& a, const SampleSettings& b);
} // namespace vantrel

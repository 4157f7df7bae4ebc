#pragma once

#include "base/SettingRanges.h"

#include <cstdint>

namespace vantrel
{
// The note a one-shot plays untransposed and the first slice of a loop.
inline constexpr uint8_t root_note = 60;

// Where a loop is cut: into equal beats, at the onsets the sensitivity keeps, or at the
// user's markers.
enum class SliceMode : uint8_t
{
    beats,
    transients,
    manual
};

// What a note's envelope is made of; each sound keeps its own copy.
struct EnvelopeSettings
{
    float attack = limits::default_attack;   // seconds
    float release = limits::default_release; // seconds

    bool operator==(const EnvelopeSettings&) const = default;
};

// Whether a note-off ends a note, or the note plays on to the end of its audio or slice.
enum class PlayMode : uint8_t
{
    gate,
    to_end
};

// Whether slices sound together, or a new slice note releases the slice sounding.
enum class SliceVoices : uint8_t
{
    poly,
    mono
};

// Linear interpolation, or a band-limited one that filters what a transposition up would fold.
enum class Quality : uint8_t
{
    standard,
    high
};

// How notes play, as the host's parameters set it; the audio thread hands it to the
// engine before each block.
struct PlaybackControls
{
    // How much the level follows note velocity: 0 plays every note at full level.
    float velocity_amount = 1.0f;
    PlayMode play_mode = PlayMode::gate;
    SliceVoices slice_voices = SliceVoices::poly;
    Quality quality = Quality::standard;

    bool operator==(const PlaybackControls&) const = default;
};

// The instrument-wide settings: the output level and how notes play. Unlike a sample's
// settings they stay when another sample is loaded.
struct PlayerSettings
{
    float gain_db = limits::default_gain_db;
    float velocity_percent = limits::default_velocity_percent;
    PlayMode play_mode = PlayMode::gate;
    SliceVoices slice_voices = SliceVoices::poly;
    Quality quality = Quality::standard;

    PlaybackControls controls() const noexcept
    {
        return {velocity_percent / limits::velocity_max_percent, play_mode, slice_voices, quality};
    }
    bool operator==(const PlayerSettings&) const = default;
};
} // namespace vantrel

#pragma once

#include "playback/PlaybackSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel
{
// A loop's own tempo and the length of its slices.
struct LoopSettings
{
    float bpm = limits::default_tempo_bpm;
    float slice_beats = limits::default_slice_beats;
};

// The part of a one-shot that plays, in seconds of the source audio.
struct Trim
{
    double start = 0.0;
    double end = 0.0;

    bool operator==(const Trim&) const = default;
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
    // How a loop is cut; the sensitivity in percent (Transients).
    SliceMode slice_mode = SliceMode::beats;
    float sensitivity = limits::default_sensitivity_percent;
    // Where Manual cuts a loop, in seconds of the source audio (before any stretch or
    // reverse), strictly increasing.
    std::vector<double> markers;
    // A one-shot's part that plays (none: all of it) and the key that plays it untransposed.
    std::optional<Trim> trim;
    uint8_t root_note = limits::default_root_note;
};

// Which sample was chosen, and as what: the part of the settings no host parameter holds.
struct ChosenSample
{
    uint64_t sample_id = 0;
    std::string audio_id;
    std::optional<float> loop_bpm; // a loop at this tempo; none for a one-shot
    std::vector<double> markers;
    std::optional<Trim> trim;
    uint8_t root_note = limits::default_root_note;

    bool operator==(const ChosenSample&) const = default;
};
ChosenSample chosen_sample_of(const SampleSettings& settings);

// Every number of the settings (and of its loop) brought into range, each change logged.
// Markers and a trim are checked, not bounded: ones that are not valid are dropped.
void bound_sample_settings(SampleSettings& settings);

// Why markers or a trim are refused (empty: they are fine). A duration of 0 is not yet
// known and checks only what does not depend on it.
std::string markers_refusal(const std::vector<double>& markers, double duration);
std::string trim_refusal(const Trim& trim, double duration);

// Whether the audio the settings make differs: the envelope and the id change nothing
// a stretch in progress makes.
bool makes_other_audio(const SampleSettings& a, const SampleSettings& b);
} // namespace vantrel

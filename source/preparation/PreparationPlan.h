#pragma once

#include "preparation/SampleSettings.h"

namespace vantrel
{
// What bringing the applied settings to the requested ones must redo.
struct PreparationPlan
{
    bool record_only = false;   // no audio yet: the settings are only recorded
    bool unload = false;        // no sample is wanted any more
    bool load = false;          // download (unless cached) and decode the audio
    bool follow_tempo = false;  // the host tempo moved away from the one stretched to
    bool restretch = false;     // stretch and pitch the audio anew
    bool remake_sounds = false; // the loop's slices, or the one-shot's sound, anew
    bool reverse = false;       // reverse the playing audio

    // Only the envelope (or nothing) changes, which needs no pass over the audio.
    bool envelope_only() const { return !record_only && !unload && !load && !restretch && !remake_sounds && !reverse; }
    bool operator==(const PreparationPlan&) const = default;
};

// A pure function of the settings applied so far, the requested ones, whether audio is
// loaded, the host tempo (NaN or out of range: none) and the tempo the loop was last
// stretched to.
PreparationPlan plan_preparation(const SampleSettings& applied, const SampleSettings& wanted, bool audio_loaded,
                                 double host_bpm, double stretched_bpm);
} // namespace vantrel

#pragma once

#include "analysis/SampleAnalysis.h"
#include "playback/SliceLayout.h"
#include "playback/VantrelSounds.h"
#include "preparation/SampleSettings.h"

#include <cstdint>
#include <vector>

namespace vantrel
{
// Audio made from a sample's source: its length, its rate, how much longer than the
// source it is (a stretch) and whether it is reversed.
struct PlayedAudio
{
    uint64_t frames = 0;
    double rate = 0.0;
    double ratio = 1.0;
    bool reversed = false;
};

// A loop's slices as its settings ask: equal beats at the tempo it plays at (bpm), a slice
// at each onset the sensitivity keeps, or at each marker; onsets and markers are in
// source time, mapped through the stretch and the reverse.
std::vector<SlicePlan> choose_slices(const SampleSettings& wanted, const PlayedAudio& audio, double bpm,
                                     const std::vector<analysis::Onset>& onsets);

// Where the slices start in seconds of the source, in time order.
std::vector<double> slice_starts_in_source(const std::vector<SlicePlan>& slices, const PlayedAudio& audio);

// The part of a one-shot's audio its trim plays, and the key that plays it untransposed.
OneShotPart one_shot_part(const SampleSettings& wanted, const PlayedAudio& audio);
} // namespace vantrel

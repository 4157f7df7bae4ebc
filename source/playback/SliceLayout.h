#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace vantrel
{
struct SlicePlan
{
    std::set<uint8_t> notes;
    uint64_t start_sample = 0;
    uint64_t playable_length = 0; // to the end of the audio
    uint64_t end_sample = 0;      // where the next slice starts, or the audio ends
};

// Where a loop of num_samples samples is cut for a tempo and a slice length in beats,
// and which notes play each cut. Empty when no slice can be made.
std::vector<SlicePlan> plan_loop_slices(uint64_t num_samples, double sample_rate, double bpm, double slice_beats,
                                        uint8_t root_note);

// A slice as it plays, for what is made of it outside the engine: where it starts in the
// playing audio, how long it is until the next slice starts (or its audio ends), and the
// key that plays it.
struct PlayingSlice
{
    uint64_t start_sample = 0;
    uint64_t length = 0;
    uint8_t note = 0;
};

// Of the notes that play a slice, the first from the root note upward (wrapping past
// 127): the key the keyboard labels it with. notes must not be empty.
uint8_t first_note_from(uint8_t root_note, const std::set<uint8_t>& notes);

// The slices in the order they start, each ending where the next starts or where its own
// playable audio ends, whichever comes first.
std::vector<PlayingSlice> slices_in_order(std::vector<PlayingSlice> slices);

// A loop cut at the given positions (in any order; the start of the audio is always one),
// its notes as plan_loop_slices gives them. A cut less than 2 ms after the one before or
// before the end is dropped, and so is any past the 128th.
std::vector<SlicePlan> plan_slices_at(uint64_t num_samples, double sample_rate, std::vector<uint64_t> starts,
                                      uint8_t root_note);

// Where a moment of the source audio (seconds) lies in audio of frames samples made from
// it: stretched by ratio (the made audio's length over the source's) and maybe reversed.
// Bounded to the audio.
uint64_t position_in_played_audio(double source_seconds, double sample_rate, double ratio, bool reversed,
                                  uint64_t frames);
} // namespace vantrel

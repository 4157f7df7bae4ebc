/*
 * Cuts a loop into slices and shares out the keys that play them, counting in samples throughout.
 * Equal cuts come from a tempo and a length in beats, free cuts from a list of positions; both use
 * the same 2 ms floor and the same key sharing. The remaining functions serve code that describes
 * the playing slices: a label key, lengths that do not overlap, and source times mapped into
 * stretched or reversed audio. No state is kept between calls.
 */
#include "playback/SliceLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel
{
namespace
{
// A tempo of 0 or NaN gives an infinite or undefined length, which counts as longer
// than any audio, so the whole audio becomes one slice.
uint64_t slice_length_in_samples(double sample_rate, double bpm, double slice_beats)
{
    // The divisor is beats per sample: 120 bpm at 48000 Hz with one beat per slice gives 24000
    // samples.
    const double length = slice_beats / (bpm / 60.0 / sample_rate);
    // The bound is 2^64, the first double a uint64_t cannot hold; converting it or anything larger
    // would be undefined.
    if (std::isnan(length) || length < 0.0 || length >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(length);
}

uint64_t shortest_slice(double sample_rate)
{
    // Truncated to whole samples: 44100 Hz gives 88.
    return static_cast<uint32_t>(sample_rate * 0.002);
}

// The notes of slice i of count: from the root up, the keyboard shared out round and round.
std::set<uint8_t> notes_of_slice(uint64_t i, uint64_t count, uint8_t root_note)
{
    // Rounded up so that the keys left over are used too; the loop's bound then stops each slice
    // at its own last key. With 3 slices this is 43: slice 0 reaches offset 126, while slice 2
    // would reach 128 and so gets 42 keys.
    const auto notes_per_slice = static_cast<uint32_t>(std::ceil(128.0 / static_cast<double>(count)));
    std::set<uint8_t> notes;
    for (uint64_t j = 0; j < notes_per_slice && i + j * count < 128; ++j)
        notes.insert(static_cast<uint8_t>((root_note + i + j * count) % 128));
    return notes;
}
} // namespace

std::vector<SlicePlan> plan_loop_slices(uint64_t num_samples, double sample_rate, double bpm, double slice_beats,
                                        uint8_t root_note)
{
    const uint64_t slice_samples = slice_length_in_samples(sample_rate, bpm, slice_beats);
    const auto minimum_length = shortest_slice(sample_rate);

    std::vector<SlicePlan> slices;
    if (slice_samples == 0 || slice_samples < minimum_length)
        return slices;
    // A last, shorter piece counts as a slice: 100000 samples cut every 24000 make 5. Empty audio
    // makes 0.
    const auto slice_count =
        static_cast<uint32_t>(std::ceil(static_cast<float>(num_samples) / static_cast<float>(slice_samples)));
    if (slice_count == 0)
        return slices;

    // Slices past the 128th get no note and would never sound.
    const uint64_t sounding_slices = std::min<uint64_t>(slice_count, 128);
    slices.reserve(sounding_slices);
    for (uint64_t i = 0; i < sounding_slices; ++i)
    {
        const uint64_t start = i * slice_samples;
        SlicePlan slice;
        slice.notes = notes_of_slice(i, slice_count, root_note);
        // Single-precision rounding can count one slice more than the audio holds.
        if (start >= num_samples || num_samples - start < minimum_length)
            break;
        slice.start_sample = start;
        // Runs past end_sample to the end of the audio, so a note can play on through the slices
        // that follow.
        slice.playable_length = num_samples - start;
        // The sum cannot wrap for an endless slice length: that gives a single slice, whose start
        // is 0.
        slice.end_sample = std::min(start + slice_samples, num_samples);
        slices.push_back(std::move(slice));
    }
    return slices;
}

uint8_t first_note_from(uint8_t root_note, const std::set<uint8_t>& notes)
{
    // Steps upward from the root, wrapping at 128. From root 60, note 100 is 40 steps away and
    // note 10 is 78, so 100 wins although 10 is lower.
    const auto above_root = [root_note](uint8_t note) { return (note + 128 - root_note) % 128; };
    return *std::min_element(notes.begin(), notes.end(),
                             [&](uint8_t a, uint8_t b) { return above_root(a) < above_root(b); });
}

std::vector<PlayingSlice> slices_in_order(std::vector<PlayingSlice> slices)
{
    std::sort(slices.begin(), slices.end(),
              [](const PlayingSlice& a, const PlayingSlice& b) { return a.start_sample < b.start_sample; });
    // Needs the sorted order, since the unsigned difference would wrap otherwise. Of two slices
    // with the same start, the earlier in the list gets length 0; the last slice keeps its own
    // length.
    for (size_t i = 0; i + 1 < slices.size(); ++i)
        slices[i].length = std::min(slices[i].length, slices[i + 1].start_sample - slices[i].start_sample);
    return slices;
}

std::vector<SlicePlan> plan_slices_at(uint64_t num_samples, double sample_rate, std::vector<uint64_t> starts,
                                      uint8_t root_note)
{
    const uint64_t minimum_length = shortest_slice(sample_rate);
    std::vector<SlicePlan> slices;
    if (num_samples == 0)
        return slices;
    starts.push_back(0);
    std::sort(starts.begin(), starts.end());
    std::vector<uint64_t> kept;
    for (const uint64_t start : starts)
    {
        // The starts are sorted, so those after this one lie no further from the end and can be
        // dropped with it.
        if (start >= num_samples || num_samples - start < minimum_length)
            break;
        // Measured from the last cut kept, not the last one seen: at 48000 Hz (floor 96), starts
        // 0, 60 and 120 keep 0 and 120.
        if (!kept.empty() && start - kept.back() < minimum_length)
            continue;
        kept.push_back(start);
        if (kept.size() == 128)
            break;
    }
    slices.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
    {
        SlicePlan slice;
        // Keys are shared by the cuts that survived, so dropped ones leave no silent keys.
        slice.notes = notes_of_slice(i, kept.size(), root_note);
        slice.start_sample = kept[i];
        slice.playable_length = num_samples - kept[i];
        slice.end_sample = i + 1 < kept.size() ? kept[i + 1] : num_samples;
        slices.push_back(std::move(slice));
    }
    return slices;
}

uint64_t position_in_played_audio(double source_seconds, double sample_rate, double ratio, bool reversed,
                                  uint64_t frames)
{
    const double forward = source_seconds * sample_rate * ratio;
    // Infinite or undefined products become 0 before rounding, as llround has no defined result
    // for them.
    const double bounded = std::isfinite(forward) ? std::clamp(forward, 0.0, static_cast<double>(frames)) : 0.0;
    const auto position = static_cast<uint64_t>(std::llround(bounded));
    // 1.5 s at 48000 Hz with ratio 2 is 144000; reversed in 192000 frames it is 48000. The result
    // may equal frames, one past the last sample.
    return reversed ? frames - position : position;
}
} // namespace vantrel

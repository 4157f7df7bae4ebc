/*
 * Turns cuts given in source seconds into positions in audio that may be stretched and reversed,
 * and turns planned slices back into source seconds. Both directions compute from the same
 * PlayedAudio, so it must describe the audio the slices were planned for. The functions here keep
 * no state.
 */
#include "preparation/SliceChoice.h"

#include "analysis/Onsets.h"

#include <algorithm>

namespace vantrel
{
namespace
{
std::vector<uint64_t> positions_of(const std::vector<double>& seconds, const PlayedAudio& audio)
{
    std::vector<uint64_t> positions;
    positions.reserve(seconds.size());
    for (const double at : seconds)
        positions.push_back(position_in_played_audio(at, audio.rate, audio.ratio, audio.reversed, audio.frames));
    return positions;
}
} // namespace

std::vector<SlicePlan> choose_slices(const SampleSettings& wanted, const PlayedAudio& audio, double bpm,
                                     const std::vector<analysis::Onset>& onsets)
{
    // Settings without a loop fall back to the default beat length; only the beats mode uses the
    // value.
    const double slice_beats = wanted.loop ? wanted.loop->slice_beats : limits::default_slice_beats;
    switch (wanted.slice_mode)
    {
        case SliceMode::transients:
        {
            std::vector<double> times;
            // The setting is out of 100 and the onset filter takes a fraction, so 50 becomes 0.5.
            for (const auto& onset : analysis::onsets_at_sensitivity(onsets, wanted.sensitivity / 100.0f))
                times.push_back(onset.time);
            return plan_slices_at(audio.frames, audio.rate, positions_of(times, audio), root_note);
        }
        case SliceMode::manual:
            return plan_slices_at(audio.frames, audio.rate, positions_of(wanted.markers, audio), root_note);
        case SliceMode::beats: break;
    }
    return plan_loop_slices(audio.frames, audio.rate, bpm, slice_beats, root_note);
}

std::vector<double> slice_starts_in_source(const std::vector<SlicePlan>& slices, const PlayedAudio& audio)
{
    std::vector<double> starts;
    // Frames of played audio per source second: at rate 48000 and ratio 2 that is 96000, so a
    // slice starting at frame 48000 lies at 0.5 s of the source.
    const double per_second = audio.rate * audio.ratio;
    // The negated test also catches NaN, and keeps a zero out of the division below.
    if (!(per_second > 0.0))
        return starts;
    for (const auto& slice : slices)
    {
        // Reversed, a slice's start is where its part of the source ends: the cuts are the
        // same points, the first slice's start the source's start.
        const uint64_t forward = !audio.reversed ? slice.start_sample
            : slice.start_sample == 0            ? 0
                                                 : audio.frames - slice.start_sample;
        starts.push_back(static_cast<double>(forward) / per_second);
    }
    // Reversed starts come out of order: with 96000 frames, slices at 0, 24000 and 48000 give 0,
    // 72000 and 48000.
    std::sort(starts.begin(), starts.end());
    return starts;
}

OneShotPart one_shot_part(const SampleSettings& wanted, const PlayedAudio& audio)
{
    OneShotPart part;
    part.root = wanted.root_note;
    if (!wanted.trim)
        return part;
    const auto start =
        position_in_played_audio(wanted.trim->start, audio.rate, audio.ratio, audio.reversed, audio.frames);
    const auto end = position_in_played_audio(wanted.trim->end, audio.rate, audio.ratio, audio.reversed, audio.frames);
    // Reversal can map the trim's start behind its end, so the smaller position becomes the part's
    // start.
    part.start = std::min(start, end);
    part.end = std::max(start, end);
    return part;
}
} // namespace vantrel

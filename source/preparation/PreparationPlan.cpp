#include "preparation/PreparationPlan.h"

#include "base/SettingRanges.h"

#include <cmath>

namespace vantrel
{
namespace
{
// Float comparison in which NaN differs from everything, as != does.
bool differs(float a, float b)
{
    return a != b;
}
} // namespace

PreparationPlan plan_preparation(const SampleSettings& applied, const SampleSettings& wanted, bool audio_loaded,
                                 double host_bpm, double stretched_bpm)
{
    PreparationPlan plan;
    const bool audio_changed = applied.audio_id != wanted.audio_id;
    // There is nothing to stretch, slice or reverse before the first audio.
    if (!audio_changed && !audio_loaded)
    {
        plan.record_only = true;
        return plan;
    }
    if (audio_changed && wanted.audio_id.empty())
    {
        plan.unload = true;
        return plan;
    }

    plan.follow_tempo = wanted.loop && is_followable_tempo(host_bpm) && host_bpm != stretched_bpm;
    if (audio_changed)
    {
        // New audio always gets its sounds; a loop is stretched to its tempo, a one-shot
        // only when it is stretched or detuned.
        plan.load = true;
        plan.remake_sounds = true;
        plan.restretch = wanted.loop || wanted.stretch != 1.0f || wanted.detune != 0.0f;
        plan.reverse = wanted.reversed;
        return plan;
    }

    plan.restretch = plan.follow_tempo;
    if (wanted.loop && !applied.loop)
    {
        plan.restretch = true;
        plan.remake_sounds = true;
    }
    else if (wanted.loop)
    {
        // Where the loop is cut: the same audio, sliced anew.
        if (wanted.slice_mode != applied.slice_mode || differs(wanted.sensitivity, applied.sensitivity)
            || wanted.markers != applied.markers)
            plan.remake_sounds = true;
        const bool bpm_changed = differs(wanted.loop->bpm, applied.loop->bpm);
        const bool detune_changed = differs(wanted.detune, applied.detune);
        if (bpm_changed || detune_changed || differs(wanted.loop->slice_beats, applied.loop->slice_beats))
            plan.remake_sounds = true;
        if (bpm_changed || detune_changed || differs(wanted.stretch, applied.stretch))
            plan.restretch = true;
        // Stretched audio is sliced anew.
        plan.remake_sounds = plan.remake_sounds || plan.restretch;
    }
    else if (differs(wanted.stretch, applied.stretch) || differs(wanted.detune, applied.detune) || applied.loop)
    {
        plan.restretch = true;
        plan.remake_sounds = true;
    }
    else if (wanted.trim != applied.trim || wanted.root_note != applied.root_note)
    {
        plan.remake_sounds = true;
    }
    // Restretched audio comes from the unreversed source.
    plan.reverse = plan.restretch ? wanted.reversed : wanted.reversed != applied.reversed;
    // Equal beats stay where they are in reversed audio; onsets and markers move with it.
    if (plan.reverse && wanted.loop && wanted.slice_mode != SliceMode::beats)
        plan.remake_sounds = true;
    return plan;
}
} // namespace vantrel

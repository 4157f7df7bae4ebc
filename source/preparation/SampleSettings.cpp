/*
 * Checks and compares the settings of a sample. Numbers out of range are replaced by usable ones,
 * while markers or a trim that break a rule are dropped whole, since the refusal functions return
 * a reason and repair nothing. The same two functions serve before the duration is known, when 0
 * stands for it and the upper limit is skipped.
 */
#include "preparation/SampleSettings.h"

#include "base/Log.h"

#include <cmath>

namespace vantrel
{
std::string markers_refusal(const std::vector<double>& markers, double duration)
{
    if (markers.size() > static_cast<size_t>(limits::markers_max))
        return "more than " + std::to_string(limits::markers_max) + " markers";
    for (size_t i = 0; i < markers.size(); ++i)
    {
        // Comes first because every comparison with NaN is false, so a NaN would pass the checks
        // below.
        if (!std::isfinite(markers[i]))
            return "a marker that is not a finite number";
        // Both ends are excluded: in audio of 2 seconds a marker at 0.0 or 2.0 is refused, one at
        // 1.9 is fine.
        if (markers[i] <= 0.0 || (duration > 0.0 && markers[i] >= duration))
            return "a marker outside the audio";
        if (i > 0 && markers[i] <= markers[i - 1])
            return "markers not strictly increasing";
    }
    return {};
}

std::string trim_refusal(const Trim& trim, double duration)
{
    if (!std::isfinite(trim.start) || !std::isfinite(trim.end))
        return "a trim that is not finite";
    // Equal ends are refused too, so a trim always has some length; unlike a marker, it may start
    // at 0 and end exactly at the duration.
    if (trim.end <= trim.start)
        return "a trim that ends before it starts";
    if (trim.start < 0.0 || (duration > 0.0 && trim.end > duration))
        return "a trim outside the audio";
    return {};
}

void bound_sample_settings(SampleSettings& settings)
{
    settings.sensitivity = bounded_sensitivity(settings.sensitivity);
    // The note is unsigned, so only the upper limit can be broken; it then falls back to the
    // default, not to the nearest valid note.
    if (settings.root_note > limits::root_note_max)
    {
        log_line("Setting root note {} is out of range, using {}", settings.root_note, limits::default_root_note);
        settings.root_note = limits::default_root_note;
    }
    // One bad marker costs the whole list: 1.0, 3.0, 2.0 leaves no markers, not the first two.
    if (const auto refusal = markers_refusal(settings.markers, 0.0); !refusal.empty())
    {
        log_line("Dropping the markers: {}", refusal);
        settings.markers.clear();
    }
    if (settings.trim)
        if (const auto refusal = trim_refusal(*settings.trim, 0.0); !refusal.empty())
        {
            log_line("Dropping the trim: {}", refusal);
            settings.trim.reset();
        }
    settings.envelope.attack = bounded_attack(settings.envelope.attack);
    settings.envelope.release = bounded_release(settings.envelope.release);
    settings.detune = bounded_detune(settings.detune);
    settings.stretch = bounded_stretch(settings.stretch);
    if (settings.loop)
    {
        settings.loop->bpm = bounded_loop_tempo(settings.loop->bpm);
        settings.loop->slice_beats = bounded_slice_beats(settings.loop->slice_beats);
    }
}

ChosenSample chosen_sample_of(const SampleSettings& settings)
{
    // Filled in the order the members are declared; the loop tempo stays empty unless the settings
    // hold a loop.
    ChosenSample chosen{settings.sample_id, settings.audio_id, std::nullopt,
                        settings.markers,   settings.trim,     settings.root_note};
    if (settings.loop)
        chosen.loop_bpm = settings.loop->bpm;
    return chosen;
}

bool makes_other_audio(const SampleSettings& a, const SampleSettings& b)
{
    // Whether both have a loop is compared first, so b.loop is read only when it holds a value.
    // The length of the slices counts as a difference as well as the tempo.
    const auto loop_differs = a.loop.has_value() != b.loop.has_value()
        || (a.loop && (a.loop->bpm != b.loop->bpm || a.loop->slice_beats != b.loop->slice_beats));
    return a.audio_id != b.audio_id || a.detune != b.detune || a.stretch != b.stretch || a.reversed != b.reversed
        || loop_differs;
}
} // namespace vantrel

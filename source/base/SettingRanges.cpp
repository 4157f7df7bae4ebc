/*
 * Brings settings into the ranges the program accepts. The bounded functions each pass a field
 * name, limits and a default to one shared helper, which returns a usable value and logs when it
 * had to change the given one. They never fail, so callers can use the result directly;
 * is_followable_tempo only answers yes or no.
 */
#include "base/SettingRanges.h"

#include "base/Log.h"

#include <algorithm>
#include <cmath>

namespace vantrel
{
namespace
{
float bounded(const char* field, float value, float lowest, float highest, float fallback)
{
    // Clamping would let a NaN through, so anything not finite takes the fallback, infinities
    // included: a velocity of -5 becomes 0, but an infinite one becomes the default, not the
    // maximum.
    const float used = std::isfinite(value) ? std::clamp(value, lowest, highest) : fallback;
    // Compared bitwise, so a NaN replaced by its default is reported too.
    if (!(used == value))
        log_line("Setting {} {} is out of range, using {}", field, value, used);
    // Nothing is remembered between calls, so a bad value passed again is logged again.
    return used;
}

} // namespace

float bounded_attack(float seconds)
{
    return bounded("attack", seconds, 0.0f, limits::envelope_max_seconds, limits::default_attack);
}

float bounded_release(float seconds)
{
    return bounded("release", seconds, 0.0f, limits::envelope_max_seconds, limits::default_release);
}

float bounded_detune(float semitones)
{
    return bounded("detune", semitones, -limits::detune_max_semitones, limits::detune_max_semitones,
                   limits::default_detune);
}

float bounded_stretch(float ratio)
{
    return bounded("stretch", ratio, limits::stretch_min, limits::stretch_max, limits::default_stretch);
}

float bounded_loop_tempo(float bpm)
{
    return bounded("bpm", bpm, static_cast<float>(limits::tempo_min_bpm), static_cast<float>(limits::tempo_max_bpm),
                   limits::default_tempo_bpm);
}

float bounded_slice_beats(float beats)
{
    return bounded("slice", beats, limits::slice_min_beats, limits::slice_max_beats, limits::default_slice_beats);
}

bool is_followable_tempo(double bpm)
{
    // Both ends count as inside, and a NaN fails the comparisons, giving false. Unlike
    // bounded_loop_tempo, this neither adjusts nor logs.
    return bpm >= limits::tempo_min_bpm && bpm <= limits::tempo_max_bpm;
}

float bounded_gain(float decibels)
{
    return bounded("gain", decibels, limits::gain_min_db, limits::gain_max_db, limits::default_gain_db);
}

float bounded_velocity(float percent)
{
    return bounded("velocity", percent, 0.0f, limits::velocity_max_percent, limits::default_velocity_percent);
}

float bounded_sensitivity(float percent)
{
    return bounded("sensitivity", percent, 0.0f, limits::sensitivity_max_percent, limits::default_sensitivity_percent);
}

float bounded_preview_gain(float decibels)
{
    // No number of decibels plays the preview as it is.
    return bounded("preview gain", decibels, -limits::preview_gain_max_db, limits::preview_gain_max_db, 0.0f);
}
} // namespace vantrel

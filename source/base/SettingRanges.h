#pragma once

#include <cstdint>

namespace vantrel
{
// The ranges a setting from outside (a host project, the page) is brought into before
// the plug-in uses it. Out-of-range values are clamped, NaN and infinities take the
// field's default; each change is logged with the field, the value and what was used.
namespace limits
{
inline constexpr float envelope_max_seconds = 30.0f;
inline constexpr float detune_max_semitones = 48.0f;
inline constexpr float stretch_min = 0.25f;
inline constexpr float stretch_max = 4.0f;
inline constexpr double tempo_min_bpm = 20.0;
inline constexpr double tempo_max_bpm = 999.0;
inline constexpr float slice_min_beats = 1.0f / 64.0f;
inline constexpr float slice_max_beats = 64.0f;
inline constexpr uint32_t editor_max_pixels = 16384;
inline constexpr uint32_t editor_min_width = 400;
inline constexpr uint32_t editor_min_height = 560;

inline constexpr float default_attack = 0.0f;
inline constexpr float default_release = 0.01f;
inline constexpr float default_detune = 0.0f;
inline constexpr float default_stretch = 1.0f;
inline constexpr float default_tempo_bpm = 120.0f;
inline constexpr float default_slice_beats = 4.0f;
// The instrument's output level; at the lowest it is silent.
inline constexpr float gain_min_db = -60.0f;
inline constexpr float gain_max_db = 12.0f;
inline constexpr float default_gain_db = 0.0f;
// How far the page may lift or lower a preview to match its loudness to the others'.
inline constexpr float preview_gain_max_db = 12.0f;
inline constexpr float velocity_max_percent = 100.0f;
inline constexpr float default_velocity_percent = 100.0f;
// The share of onsets Transients slices at: a sensitivity s keeps strengths of 1 - s or more.
inline constexpr float sensitivity_max_percent = 100.0f;
inline constexpr float default_sensitivity_percent = 50.0f;
// A one-shot's root note: the key that plays it at its own pitch.
inline constexpr int root_note_max = 127;
inline constexpr int default_root_note = 60;
// At most this many markers, which cut a loop into one slice per key.
inline constexpr int markers_max = 127;
} // namespace limits

float bounded_attack(float seconds);
float bounded_release(float seconds);
float bounded_detune(float semitones);
float bounded_stretch(float ratio);
float bounded_loop_tempo(float bpm);
float bounded_slice_beats(float beats);
float bounded_gain(float decibels);
float bounded_velocity(float percent);
float bounded_preview_gain(float decibels);
float bounded_sensitivity(float percent);

// True for a host tempo the plug-in follows: a number within the tempo range.
bool is_followable_tempo(double bpm);
} // namespace vantrel

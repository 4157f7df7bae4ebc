#pragma once

#include "playback/VantrelSynth.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>

namespace vantrel
{
inline constexpr int midi_ticks_per_quarter = 960;

// The slices as a Standard MIDI File (type 1): a tempo track (bpm, 4/4) and a track named
// name with one note per slice, on the key that plays it, at full velocity, where the
// slice starts at that tempo and as long as the slice; the tracks end on the bar line
// after the loop's end, so a clip spans as many bars as the loop.
juce::MemoryBlock slices_midi_file(const PlayingSlices& loop, double bpm, const std::string& name);

// length samples of audio from start, as a WAV file of 32-bit floats: the same samples
// the engine plays.
juce::MemoryBlock wav_file(const juce::AudioBuffer<float>& audio, double sample_rate, int start, int length);
} // namespace vantrel

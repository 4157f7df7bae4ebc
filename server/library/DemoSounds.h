#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantrel::server::demo
{
// Stereo, 44.1 kHz, normalised to -1 dBFS.
juce::AudioBuffer<float> kick();
juce::AudioBuffer<float> snare();
juce::AudioBuffer<float> closed_hat();
juce::AudioBuffer<float> clap();
juce::AudioBuffer<float> bass_note(double midi_note, double seconds);
juce::AudioBuffer<float> pluck(double midi_note, double seconds);
juce::AudioBuffer<float> chord_stab();
juce::AudioBuffer<float> pad();

// Exactly `bars` bars of 4/4 at bpm (to the nearest frame); tails wrap to the start so
// the loop repeats without a click.
juce::AudioBuffer<float> drum_loop(double bpm, int bars);
juce::AudioBuffer<float> bass_loop(double bpm, int bars);
juce::AudioBuffer<float> arpeggio_loop(double bpm, int bars);

int64_t loop_frames(double bpm, int bars);
} // namespace vantrel::server::demo

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>

namespace vantrel::testing
{
// A real FLAC file (16-bit) of a sine at the given frequency, with a quieter sine an
// octave up on the second channel.
std::string flac_file(int channels, double seconds, double sample_rate, double frequency = 440.0);

// A real FLAC file (16-bit) of the given audio.
std::string flac_of(const juce::AudioBuffer<float>& signal, double sample_rate);

// The same file with its header claiming another length in frames (36 bits at most).
std::string with_claimed_length(std::string flac, uint64_t frames);
} // namespace vantrel::testing

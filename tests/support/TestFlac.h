#pragma once

#include <string>

namespace vantrel::testing
{
// A real FLAC file (16-bit) of a sine at the given frequency, with a quieter sine an
// octave up on the second channel.
std::string flac_file(int channels, double seconds, double sample_rate, double frequency = 440.0);
} // namespace vantrel::testing

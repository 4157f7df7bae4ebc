#pragma once

#include "playback/VantrelSynth.h"
#include "base/ThreadRole.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace vantrel::testing
{
// A buffer whose every sample holds its own index (plus channel * offset), so that an
// interpolated read reveals exactly where the voice was reading.
AudioBufferPtr ramp_buffer(int channels, int samples, float channel_offset = 0.0f);
AudioBufferPtr constant_buffer(int channels, int samples, float value);

struct NoteEvent
{
    int sample = 0;
    int note = 60;
    float velocity = 1.0f; // 0 means note-off
};

// A synthesiser on its own, fed with MIDI and rendered block by block.
class SynthHarness
{
public:
    explicit SynthHarness(double output_rate);

    void use_audio(AudioBufferPtr audio, double sample_rate);

    // Renders total samples into output_channels channels and returns them; events
    // must be sorted by sample.
    std::vector<std::vector<float>> render(const std::vector<NoteEvent>& events, int total, int output_channels = 2,
                                           int block_size = 512);

    // Setting up is the preparation thread's part; render plays the audio thread's.
    ScopedThreadRole preparing{ThreadRole::preparation};
    VantrelSynth synth;
};

// Index of the last non-zero sample, or -1.
int last_non_zero(const std::vector<float>& samples);
} // namespace vantrel::testing

#pragma once

#include "playback/VantrelSounds.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace vantrel
{
// Plays one note of a VantrelSound: linear interpolation at a variable rate, an
// attack/release envelope and velocity gain. One-shots are transposed around note 60.
class VantrelVoice : public juce::SynthesiserVoice
{
public:
    bool canPlaySound(juce::SynthesiserSound* sound) override;
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    juce::ADSR adsr;
    std::atomic<bool> playing_slice{false};

private:
    template <int Channels>
    void render_channels(const juce::AudioBuffer<float>& audio, juce::AudioBuffer<float>& output, int startSample,
                         int numSamples, int channels);
    // Adds count interpolated samples from the current position at the given gains (or
    // one gain for all) and moves the position on.
    template <int Channels>
    void render_span(const float* const* in, float* const* out, int channel_count, int first, int count,
                     const float* gains, float gain);
    // How many samples can still be played before the audio runs out (at least one).
    uint64_t samples_left() const;
    void finish_note();

    // Fixed at note start, so the per-sample loop does no type checks. Positions are in
    // 32.32 fixed point: stepping is exact integer addition, so a block can be computed
    // from its first position without a per-sample dependency.
    static constexpr int fraction_bits = 32;
    uint64_t read_offset = 0;
    uint64_t read_end = 0;
    uint64_t position = 0;
    uint64_t step = uint64_t{1} << fraction_bits;
    float velocity_gain = 0.0f;
    // Envelope phase as far as rendering needs it: a held note at full level, or not.
    bool released = false;
    bool sustaining = false;
};
} // namespace vantrel

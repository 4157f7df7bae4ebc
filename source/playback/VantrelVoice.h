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
    void renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample,
                         int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    double pitch_ratio = 1.0;
    double sample_rate_ratio = 1.0;
    double source_sample_position = 0.0;
    float velocity_gain = 0.0f;
    juce::ADSR adsr;
    std::atomic<bool> playing_slice{false};

private:
    template <int Channels>
    void render_channels(const juce::AudioBuffer<float>& audio, juce::AudioBuffer<float>& output,
                         int startSample, int numSamples, int channels);
    void finish_note();

    // Fixed at note start, so the per-sample loop does no type checks.
    uint64_t read_offset = 0;
    uint64_t read_end = 0;
    double read_step = 1.0;
    // Envelope phase as far as rendering needs it: a held note at full level, or not.
    bool released = false;
    bool sustaining = false;
};
} // namespace vantrel

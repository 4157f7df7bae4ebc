#pragma once

#include "playback/VantrelSounds.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace vantrel
{
class VantrelSynth;

// Plays one note of a VantrelSound: linear (Standard) or band-limited (High)
// interpolation at a variable rate, an attack/release envelope at the output rate and
// velocity gain. One-shots are transposed around note 60; a mono sample sounds on both
// sides of a stereo output. A note that reaches the end of its audio, or is cut short
// (stolen), fades out over 2 ms. How notes play follows the synth's controls; a voice
// made without a synth plays with the default ones.
class VantrelVoice : public juce::SynthesiserVoice
{
public:
    explicit VantrelVoice(const VantrelSynth* synth = nullptr);

    bool canPlaySound(juce::SynthesiserSound* sound) override;
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                   int currentPitchWheelPosition) override;
    // A note-off (allowTailOff) is ignored when notes play to their end; a cut never is.
    void stopNote(float velocity, bool allowTailOff) override;
    // Audio thread: a sounding note (or only a slice) goes into its release, whatever the
    // play mode.
    void release();
    void release_slice();
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}
    void renderNextBlock(juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;
    // Not on the audio thread (the synthesiser calls it from prepareToPlay).
    void setCurrentPlaybackSampleRate(double newRate) override;

    // How long the fades that end notes last.
    static constexpr double fade_seconds = 0.002;

    juce::ADSR adsr;
    std::atomic<bool> playing_slice{false};

private:
    // Where a note reads its sound and how fast. Positions are in 32.32 fixed point:
    // stepping is exact integer addition, so a block can be computed from its first
    // position without a per-sample dependency.
    struct Reading
    {
        uint64_t read_offset = 0;
        uint64_t read_end = 0;
        uint64_t position = 0;
        uint64_t step = uint64_t{1} << 32;
        // What High reads: the octave copy (0: the audio itself) and the kernel for the
        // stride there.
        int octave = 0;
        const InterpolationKernel* kernel = nullptr;

        // How many samples can still be played before the audio runs out.
        uint64_t samples_left() const;
    };

    PlaybackControls controls() const;
    template <int Channels>
    void render_channels(const VantrelSound& sound, juce::AudioBuffer<float>& output, int startSample, int numSamples,
                         int channels);
    // Adds count samples from the current position at the given gains (or one gain for
    // all), crossfading between the qualities while a change of quality fades in, and
    // moves the position on.
    template <int Channels>
    void render_span(const VantrelSound& sound, const float* const* in, float* const* out, int channel_count, int first,
                     int count, const float* gains, float gain);
    // Adds count samples of a reading at a quality: in holds the source channel each
    // output channel plays (for Standard), out the first output sample of each.
    template <int Channels>
    static void add_samples(const VantrelSound& sound, const Reading& reading, Quality quality, const float* const* in,
                            float* const* out, int channel_count, int count, const float* gains, float gain);
    // How many samples can still be played before the audio runs out.
    uint64_t samples_left() const { return note.samples_left(); }
    void finish_note();
    // The end of a note cut short, faded out from the level it had.
    void render_tail(juce::AudioBuffer<float>& output, int startSample, int numSamples);
    // Which source channel each output channel plays: a mono sample feeds left and right.
    static int played_channels(int source_channels, int output_channels);

    const VantrelSynth* const synth;
    const InterpolationKernels& kernels;

    // Fixed at note start, so the per-sample loop does no type checks.
    static constexpr int fraction_bits = 32;
    Reading note;
    float velocity_gain = 0.0f;
    // The interpolation playing; after a change, the other one fades out over
    // quality_fade more samples.
    Quality quality = Quality::standard;
    int quality_fade = 0;
    float last_gain = 0.0f; // of the latest rendered sample, where a cut note's fade starts
    // Envelope phase as far as rendering needs it: a held note at full level, or not.
    bool released = false;
    bool sustaining = false;

    // The gain of a fade at r samples before its end (r = 0 .. fade_length): a raised
    // cosine, flat where it meets the note, so it adds no step of its own.
    static constexpr int max_fade_length = 1024;
    std::array<float, max_fade_length + 1> fade_gains{};
    int fade_length = 1;

    // A note that was cut short: it fades out alongside whatever the voice plays next.
    // Holding the sound keeps its audio alive (retired sounds wait for every holder).
    struct Tail
    {
        juce::SynthesiserSound::Ptr sound;
        Reading reading;
        Quality quality = Quality::standard;
        float gain = 0.0f;
        int remaining = 0;
    } tail;
};
} // namespace vantrel

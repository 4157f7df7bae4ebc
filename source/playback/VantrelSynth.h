#pragma once

#include "playback/VantrelSounds.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace vantrel
{
// The 64-voice sampler. Holds the decoded sample and the prepared audio its sounds play.
// The audio thread renders (juce::Synthesiser's interface); everything below is for the
// preparation thread, which changes sounds and audio under the lock the renderer holds.
class VantrelSynth : public juce::Synthesiser
{
public:
    static constexpr int voice_count = 64;

    VantrelSynth();
    ~VantrelSynth() override;

    // Preparation thread. Decodes the whole reader; false (buffers unchanged) when the read fails.
    bool load_audio(juce::AudioFormatReader& reader);
    // Preparation thread: the sounds of a one-shot, or of a loop's slices at a tempo.
    void configure_one_shot();
    void reslice(double bpm, double slice_steps);
    // Preparation thread: reverses the playing audio in place, which the sounds share, so
    // sounding notes go on from the same position in the reversed audio.
    void reverse_playing_audio();
    // Preparation thread: the envelope of every sound from now on, the sounding ones included.
    void set_envelope(EnvelopeSettings settings);
    EnvelopeSettings envelope() const;

    // Preparation thread. Removes every sound. Sounds that voices still play are kept here until those
    // voices let go, so their audio is never freed on the audio thread.
    void clear_sounds();
    // Preparation thread: frees retired sounds that no voice plays any more.
    void prune_retired_sounds();

    // Audio thread, before rendering a block: how notes play from now on.
    void set_controls(const PlaybackControls& controls) noexcept { current_controls = controls; }
    const PlaybackControls& controls() const noexcept { return current_controls; }

    // Audio thread. When slices play one at a time, a note that starts a slice first
    // releases every slice sounding.
    void noteOn(int midiChannel, int midiNoteNumber, float velocity) override;
    // Audio thread. All notes off (the host stopping, a panic) releases notes that play to
    // their end too.
    void allNotesOff(int midiChannel, bool allowTailOff) override;

    // The lock the synthesiser holds while it renders and changes its sounds.
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    // Written by the preparation thread; sounds hold their own reference to what they play.
    AudioBufferPtr source_audio;
    AudioBufferPtr playing_audio;
    double sample_rate = 0.0;

private:
    // Preparation thread: the band-limited copies of the playing audio, made again only
    // when the playing audio is another buffer than last time.
    std::shared_ptr<OctaveCopies> playing_copies();
    // The copies were made from the playing audio.
    bool copies_are_current() const;
    bool starts_slice(int midiChannel, int midiNoteNumber);

    std::shared_ptr<OctaveCopies> octave_copies;
    std::weak_ptr<juce::AudioBuffer<float>> copies_made_from;
    PlaybackControls current_controls;  // audio thread only
    EnvelopeSettings envelope_settings; // guarded by the synthesiser's lock
    juce::ReferenceCountedArray<juce::SynthesiserSound> retired_sounds;
};
} // namespace vantrel

#pragma once

#include "playback/PreviewAudio.h"
#include "playback/SliceLayout.h"
#include "playback/VantrelSounds.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel
{
// A copy of the audio a loop's slices play, at its rate, and the slices in start order.
struct PlayingSlices
{
    juce::AudioBuffer<float> audio;
    double sample_rate = 0.0;
    std::vector<PlayingSlice> slices;
};

// The 64-voice sampler. Holds the decoded sample and the prepared audio its sounds play.
// The audio thread renders (juce::Synthesiser's interface); everything below is for the
// preparation thread, which changes sounds and audio under the lock the renderer holds.
class VantrelSynth : public juce::Synthesiser
{
public:
    static constexpr int voice_count = 64;

    VantrelSynth();
    ~VantrelSynth() override;

    using SoundList = juce::ReferenceCountedArray<juce::SynthesiserSound>;

    // Preparation thread. Decodes the whole reader into the source, which the sounds then
    // play as it is (shared, not copied); false (buffers unchanged) when the read fails.
    bool load_audio(juce::AudioFormatReader& reader);
    // Preparation thread: the sounds of a one-shot, or of a loop's slices at a tempo, for
    // the playing audio.
    void configure_one_shot(OneShotPart part = {});
    void reslice(double bpm, double slice_beats);
    void reslice_at(std::vector<SlicePlan> layout);
    // Preparation thread: sounds made aside, for install_sounds. The slices are those
    // whose audio is written up to ready (a stretch still in progress), each playing no
    // further than that.
    SoundList make_one_shot(const AudioBufferPtr& audio, OneShotPart part = {});
    SoundList make_slices(const AudioBufferPtr& audio, double bpm, double slice_beats, uint64_t ready);
    SoundList make_slices(const AudioBufferPtr& audio, std::vector<SlicePlan> layout, uint64_t ready);
    // Preparation thread: makes audio the playing audio and the sounds the engine's,
    // swapped under the lock in constant time. Notes sounding keep what they play.
    void install_sounds(AudioBufferPtr audio, SoundList sounds);
    // Preparation thread: builds the band-limited copies of the playing audio once High
    // quality is asked for; they cost about as much memory as the audio itself.
    void refresh_copies();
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

    // Preview thread: the audio the page auditions (none: silence), in place of the one
    // before, which is handed back for the caller to free.
    std::shared_ptr<PreviewAudio> install_preview(std::shared_ptr<PreviewAudio> preview);
    // Any thread: a preview is installed (until the previewing thread takes it away).
    bool has_preview() const
    {
        const juce::ScopedLock guard(lock);
        return preview != nullptr;
    }
    // Audio thread: adds the preview to the output, at its own pitch.
    void render_preview(juce::AudioBuffer<float>& output, int start, int count) noexcept;

    // Any thread: the quality the host parameter asks for, so that the copies are made
    // before the first block that needs them (an offline render right after High is set).
    void want_high_quality(bool wanted) noexcept { high_quality_wanted.store(wanted, std::memory_order_relaxed); }

    // Audio thread, before rendering a block: how notes play from now on.
    void set_controls(const PlaybackControls& controls) noexcept
    {
        current_controls = controls;
        high_quality_wanted.store(controls.quality == Quality::high, std::memory_order_relaxed);
    }
    const PlaybackControls& controls() const noexcept { return current_controls; }

    // Audio thread. When slices play one at a time, a note that starts a slice first
    // releases every slice sounding.
    void noteOn(int midiChannel, int midiNoteNumber, float velocity) override;
    // Audio thread. All notes off (the host stopping, a panic) releases notes that play to
    // their end too.
    void allNotesOff(int midiChannel, bool allowTailOff) override;

    // Any thread but the audio thread: the slices the engine plays now, with a copy of
    // their audio as far as they play; none while no loop's slices play, or when the
    // sounds kept changing while it was copied. Copied in short steps under the lock, so the audio thread never
    // waits for the whole copy.
    std::optional<PlayingSlices> copy_playing_slices() const;

    // The lock the synthesiser holds while it renders and changes its sounds.
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    // Preparation thread (and tests once it is idle): the decoded sample, when it is held
    // (a stretch is made straight from the decoder instead); the audio the sounds are made
    // from; the sample's rate.
    const AudioBufferPtr& source_audio() const noexcept { return source; }
    const AudioBufferPtr& playing_audio() const noexcept { return playing; }
    double audio_rate() const noexcept { return rate; }

    // Preparation thread: the sounds gone and the audio let go, the rate kept.
    void unload();
    // Preparation thread: a sample at this rate whose audio comes later (stretched from
    // its decoder), none held now.
    void expect_audio_at(double sample_rate);
    // Preparation thread: the decoded source let go (a stretch of it is to play).
    void drop_source();
    // Preparation thread: the source plays as it is, or a reversed copy of it; the source
    // itself is shared and never reversed. Sounds are made afterwards.
    void play_source(bool reversed);
    // Preparation thread: audio that is both the source and what plays, at its rate (for
    // tools and tests that bring their own).
    void use_audio(AudioBufferPtr audio, double sample_rate);

protected:
    // Audio thread: juce::Synthesiser's stealing order (the oldest first, the lowest and
    // highest held notes last), without the allocation its own list makes at every steal.
    juce::SynthesiserVoice* findVoiceToSteal(juce::SynthesiserSound* soundToPlay, int midiChannel,
                                             int midiNoteNumber) const override;

private:
    // Written by the preparation thread; sounds hold their own reference to what they play.
    AudioBufferPtr source;
    AudioBufferPtr playing;
    double rate = 0.0;

    // Preparation thread: the band-limited copies for sounds of this audio, shared by all
    // of them; empty until refresh_copies fills them.
    std::shared_ptr<OctaveCopies> copies_for(const AudioBufferPtr& audio);
    // The copies belong to the playing audio.
    bool copies_are_current() const;
    void replace_sounds(SoundList sounds);
    bool starts_slice(int midiChannel, int midiNoteNumber);

    // The voices a steal chooses from, oldest first; the audio thread's only.
    mutable std::array<juce::SynthesiserVoice*, voice_count> stealable{};
    std::shared_ptr<OctaveCopies> octave_copies;
    std::weak_ptr<juce::AudioBuffer<float>> copies_made_from;
    std::atomic<bool> high_quality_wanted{false};
    PlaybackControls current_controls;  // audio thread only
    EnvelopeSettings envelope_settings; // guarded by the synthesiser's lock
    // Counts the changes of the sounds and of the audio in place, under the lock, so a
    // copy taken step by step knows it holds one version of them.
    uint64_t sound_changes = 0;
    juce::ReferenceCountedArray<juce::SynthesiserSound> retired_sounds;
    // Guarded by the synthesiser's lock; the position and fade are the audio thread's.
    std::shared_ptr<PreviewAudio> preview;
    double preview_position = 0.0;
    int preview_fade = 0;
};
} // namespace vantrel

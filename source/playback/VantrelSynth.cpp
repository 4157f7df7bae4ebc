/*
 * Turns one sample into the sounds the voices play, and swaps them while audio runs. Audio goes
 * from source to playing, is wrapped in a one-shot or slices, and reaches the voices when
 * replace_sounds exchanges the sound list. Slow work such as decoding, reversing and building
 * octave copies is done before the synthesiser's lock is taken, so the renderer waits for little
 * more than a swap. Retired sounds stay referenced here until their voices let go. An audition
 * plays beside the notes under the same lock, and sound_changes lets a long copy notice that what
 * it reads has been replaced.
 */
#include "playback/VantrelSynth.h"
#include "base/ThreadRole.h"

#include "playback/SliceLayout.h"
#include "playback/VantrelVoice.h"
#include "base/Log.h"

#include <algorithm>
#include <span>

namespace vantrel
{
VantrelSynth::VantrelSynth()
{
    // The base class owns the voices it is given and deletes them.
    for (int i = 0; i < voice_count; ++i)
        addVoice(new VantrelVoice(this));
}

VantrelSynth::~VantrelSynth()
{
    playing.reset();
    source.reset();
}

bool VantrelSynth::load_audio(juce::AudioFormatReader& reader)
{
    VANTREL_EXPECT_THREAD(preparation);
    auto decoded = std::make_shared<juce::AudioBuffer<float>>(static_cast<int>(reader.numChannels),
                                                              static_cast<int>(reader.lengthInSamples));
    // A failed read leaves source, playing and rate as they were. After a good one nothing new
    // sounds until a configure or reslice call installs sounds.
    if (!reader.read(decoded.get(), 0, static_cast<int>(reader.lengthInSamples), 0, true, true))
        return false;
    source = decoded;
    playing = decoded;
    rate = reader.sampleRate;
    return true;
}

void VantrelSynth::unload()
{
    VANTREL_EXPECT_THREAD(preparation);
    // The sounds go first so no new note starts on this audio. Notes still sounding keep the
    // buffer through the sound they hold.
    clear_sounds();
    source.reset();
    playing.reset();
}

void VantrelSynth::expect_audio_at(double sample_rate)
{
    VANTREL_EXPECT_THREAD(preparation);
    rate = sample_rate;
}

void VantrelSynth::drop_source()
{
    VANTREL_EXPECT_THREAD(preparation);
    // If playing shares this buffer it keeps it alive. A later play_source would find no source
    // and leave playing null too.
    source.reset();
}

void VantrelSynth::play_source(bool reversed)
{
    VANTREL_EXPECT_THREAD(preparation);
    if (source == nullptr || !reversed)
    {
        playing = source;
        return;
    }
    // Reversed in a copy, so source stays forward and can be played that way again.
    auto copy = std::make_shared<juce::AudioBuffer<float>>(*source);
    copy->reverse(0, copy->getNumSamples());
    playing = std::move(copy);
}

void VantrelSynth::use_audio(AudioBufferPtr audio, double sample_rate)
{
    VANTREL_EXPECT_THREAD(preparation);
    source = audio;
    playing = std::move(audio);
    rate = sample_rate;
}

void VantrelSynth::clear_sounds()
{
    VANTREL_EXPECT_THREAD(preparation);
    replace_sounds({});
}

void VantrelSynth::prune_retired_sounds()
{
    // A count of 1 means this list holds the last reference, so nobody can take another and the
    // sound can be deleted on this thread. Walking backward keeps the remaining indices valid
    // after a removal.
    for (int i = retired_sounds.size(); --i >= 0;)
        if (retired_sounds.getObjectPointerUnchecked(i)->getReferenceCount() == 1)
            retired_sounds.remove(i);
}

void VantrelSynth::configure_one_shot(OneShotPart part)
{
    VANTREL_EXPECT_THREAD(preparation);
    log_line("Configuring one shot mode");
    install_sounds(playing, make_one_shot(playing, part));
}

void VantrelSynth::reslice(double bpm, double slice_beats)
{
    VANTREL_EXPECT_THREAD(preparation);
    log_line("Reslicing audio: slice-steps: {}", slice_beats);
    const auto length = static_cast<uint64_t>(playing != nullptr ? playing->getNumSamples() : 0);
    // Passing the full length as ready says that all the audio is written, so no slice is held
    // back.
    install_sounds(playing, make_slices(playing, bpm, slice_beats, length));
}

void VantrelSynth::reslice_at(std::vector<SlicePlan> layout)
{
    VANTREL_EXPECT_THREAD(preparation);
    log_line("Reslicing audio: {} slices", layout.size());
    const auto length = static_cast<uint64_t>(playing != nullptr ? playing->getNumSamples() : 0);
    install_sounds(playing, make_slices(playing, std::move(layout), length));
}

VantrelSynth::SoundList VantrelSynth::make_one_shot(const AudioBufferPtr& audio, OneShotPart part)
{
    VANTREL_EXPECT_THREAD(preparation);
    SoundList made;
    // Without audio the list stays empty, and installing it leaves the keys silent.
    if (audio != nullptr)
        made.add(new VantrelOneshot(rate, envelope(), audio, copies_for(audio), part));
    return made;
}

VantrelSynth::SoundList VantrelSynth::make_slices(const AudioBufferPtr& audio, double bpm, double slice_beats,
                                                  uint64_t ready)
{
    const auto length = static_cast<uint64_t>(audio != nullptr ? audio->getNumSamples() : 0);
    // Planned on the full length and not on ready, so cuts and keys stay put while a stretch is
    // still being written.
    return make_slices(audio, plan_loop_slices(length, rate, bpm, slice_beats, root_note), ready);
}

VantrelSynth::SoundList VantrelSynth::make_slices(const AudioBufferPtr& audio, std::vector<SlicePlan> slices,
                                                  uint64_t ready)
{
    VANTREL_EXPECT_THREAD(preparation);
    SoundList made;
    const auto length = static_cast<uint64_t>(audio != nullptr ? audio->getNumSamples() : 0);
    const auto settings = envelope();
    const auto copies = copies_for(audio);
    for (auto& slice : slices)
    {
        if (slice.start_sample >= length)
            break;
        // While audio is still being written, a slice is made once it is wholly there. With length
        // 96000, ready 50000 and slices of 24000, the first two are made and the third, ending at
        // 72000, waits along with those after it.
        if (ready < length && std::min(slice.end_sample, length) > ready)
            break;
        // Keeps a note from running into audio not yet written: in that example slice 1 may play
        // 26000 samples instead of 72000. The start never passes ready here, so the difference
        // does not wrap.
        const uint64_t playable = std::min(slice.playable_length, ready - slice.start_sample);
        made.add(
            new VantrelLoopSlice(rate, settings, audio, copies, std::move(slice.notes), slice.start_sample, playable));
    }
    return made;
}

void VantrelSynth::install_sounds(AudioBufferPtr audio, SoundList made)
{
    VANTREL_EXPECT_THREAD(preparation);
    // This must be the buffer the sounds were made from, since refresh_copies and
    // reverse_playing_audio work on playing.
    playing = std::move(audio);
    replace_sounds(std::move(made));
}

void VantrelSynth::replace_sounds(SoundList made)
{
    {
        const juce::ScopedLock guard(lock);
        // After the swap made holds the old sounds, and the lock need not be held while they are
        // freed.
        sounds.swapWith(made);
        ++sound_changes;
    }
    // No voice can start the old sounds any more. The ones no voice plays are freed
    // right here; the others wait until their voices let go.
    for (auto* sound : made)
        if (sound->getReferenceCount() > 1)
            retired_sounds.add(sound);
    // Must come before pruning: this list's own references would otherwise keep the counts above
    // 1. A sound whose voice lets go in the meantime is still held by retired_sounds, so the audio
    // thread never drops the last reference.
    made.clear();
    prune_retired_sounds();
}

void VantrelSynth::refresh_copies()
{
    VANTREL_EXPECT_THREAD(preparation);
    // Copies are built once per buffer, and not before High quality is wanted; a count above 0
    // means they are already there.
    if (!high_quality_wanted.load(std::memory_order_relaxed) || playing == nullptr || !copies_are_current()
        || octave_copies->count() > 0)
        return;
    auto built = OctaveCopies::build(*playing);
    const juce::ScopedLock guard(lock);
    // Fills the object the installed sounds already share, so they gain the copies without being
    // remade. The guard is destroyed before built, so the lock is released before the old contents
    // are freed.
    octave_copies->swap(*built);
}

void VantrelSynth::set_envelope(EnvelopeSettings settings)
{
    VANTREL_EXPECT_THREAD(preparation);
    const juce::ScopedLock guard(lock);
    // Kept for sounds made later; the loop updates those installed now. Retired sounds keep the
    // envelope they had.
    envelope_settings = settings;
    for (auto* sound : sounds)
        static_cast<VantrelSound*>(sound)->envelope = settings;
}

void VantrelSynth::reverse_playing_audio()
{
    VANTREL_EXPECT_THREAD(preparation);
    // A buffer JUCE has marked as cleared is silence, which is the same reversed.
    if (playing == nullptr || playing->hasBeenCleared())
        return;
    // Reversed aside, then swapped in under the lock in constant time, so the audio
    // thread never waits for a pass over the whole sample.
    juce::AudioBuffer<float> reversed(*playing);
    reversed.reverse(0, reversed.getNumSamples());
    // The sounds' band-limited copies follow the audio they were made from.
    const auto reversed_copies =
        copies_are_current() && octave_copies->count() > 0 ? OctaveCopies::build(reversed) : nullptr;
    const juce::ScopedLock guard(lock);
    // Exchanges the contents of the shared buffer object, so whoever holds it hears the change,
    // including source when both are the same buffer.
    std::swap(*playing, reversed);
    // Makes a running copy_playing_slices start again instead of joining forward and reversed
    // pieces.
    ++sound_changes;
    if (reversed_copies != nullptr)
        octave_copies->swap(*reversed_copies);
}

std::shared_ptr<OctaveCopies> VantrelSynth::copies_for(const AudioBufferPtr& audio)
{
    if (audio == nullptr)
        return nullptr;
    // Compared by owner, so a buffer freed and another made at its address never matches.
    const bool same =
        octave_copies != nullptr && !copies_made_from.owner_before(audio) && !audio.owner_before(copies_made_from);
    if (!same)
    {
        // Sounds already made keep the copies they hold; these are for the sounds to come.
        octave_copies = std::make_shared<OctaveCopies>();
        copies_made_from = audio;
    }
    // May still be empty: refresh_copies fills it later through this same pointer, which is why
    // sounds of one buffer must share it.
    return octave_copies;
}

bool VantrelSynth::copies_are_current() const
{
    // Compared by owner, so a buffer freed and another made at its address never matches.
    return octave_copies != nullptr && !copies_made_from.owner_before(playing)
        && !playing.owner_before(copies_made_from);
}

void VantrelSynth::noteOn(int midiChannel, int midiNoteNumber, float velocity)
{
    // Reentrant: the base class takes it again.
    const juce::ScopedLock guard(lock);
    // The sounding slice is released before the base starts the new note; the other way round, the
    // new voice would be released as well. A key that starts no slice releases nothing.
    if (current_controls.slice_voices == SliceVoices::mono && starts_slice(midiChannel, midiNoteNumber))
        for (auto* voice : voices)
            if (auto* vantrel_voice = dynamic_cast<VantrelVoice*>(voice))
                vantrel_voice->release_slice();
    juce::Synthesiser::noteOn(midiChannel, midiNoteNumber, velocity);
}

void VantrelSynth::allNotesOff(int midiChannel, bool allowTailOff)
{
    const juce::ScopedLock guard(lock);
    juce::Synthesiser::allNotesOff(midiChannel, allowTailOff);
    // Without a tail the base has already told the voices to stop at once, so there is nothing
    // left to release.
    if (!allowTailOff)
        return;
    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel(midiChannel))
            if (auto* vantrel_voice = dynamic_cast<VantrelVoice*>(voice))
                vantrel_voice->release();
}

// Picks the voice to give up, oldest first within each pass: one on the same note, then a released
// one, then one held by a pedal alone, then one whose key is down. The lowest and highest held
// notes are passed over until nothing else is left. With 40, 52 and 64 held and 55 released, 55
// goes first, and 52 would be next.
juce::SynthesiserVoice* VantrelSynth::findVoiceToSteal(juce::SynthesiserSound* soundToPlay, int,
                                                       int midiNoteNumber) const
{
    // Protected unless nothing else is left: the lowest and the highest note still held.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;
    size_t count = 0;
    for (auto* voice : voices)
    {
        if (!voice->canPlaySound(soundToPlay) || count == stealable.size())
            continue;
        // Collected in a fixed array, so choosing a voice on the audio thread allocates nothing.
        stealable[count++] = voice;
        if (!voice->isPlayingButReleased())
        {
            const int note = voice->getCurrentlyPlayingNote();
            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;
            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }
    const auto usable = std::span(stealable.data(), count);
    std::sort(usable.begin(), usable.end(),
              [](const juce::SynthesiserVoice* a, const juce::SynthesiserVoice* b) { return a->wasStartedBefore(*b); });
    // With one held note, or none, both pointers agree; low alone then stands for it.
    if (top == low)
        top = nullptr;

    for (auto* voice : usable)
        if (voice->getCurrentlyPlayingNote() == midiNoteNumber)
            return voice;
    for (auto* voice : usable)
        if (voice != low && voice != top && voice->isPlayingButReleased())
            return voice;
    for (auto* voice : usable)
        if (voice != low && voice != top && !voice->isKeyDown())
            return voice;
    for (auto* voice : usable)
        if (voice != low && voice != top)
            return voice;
    // The top note goes before the bass. Null when no voice can play the sound.
    return top != nullptr ? top : low;
}

// Walks the sound list, so the caller must hold the lock, as noteOn does.
bool VantrelSynth::starts_slice(int midiChannel, int midiNoteNumber)
{
    for (auto* sound : sounds)
        if (sound->appliesToNote(midiNoteNumber) && sound->appliesToChannel(midiChannel)
            && dynamic_cast<VantrelLoopSlice*>(sound) != nullptr)
            return true;
    return false;
}

std::shared_ptr<PreviewAudio> VantrelSynth::install_preview(std::shared_ptr<PreviewAudio> next)
{
    VANTREL_EXPECT_THREAD(preview);
    const juce::ScopedLock guard(lock);
    std::swap(preview, next);
    preview_position = 0.0;
    preview_fade = 0;
    // The previous audition goes back to the caller, so it is not freed under the lock or by the
    // audio thread.
    return next;
}

void VantrelSynth::render_preview(juce::AudioBuffer<float>& output, int start, int count) noexcept
{
    // Its own short fades, so neither a start nor a stop clicks.
    constexpr int fade_length = 256;
    const juce::ScopedLock guard(lock);
    if (preview == nullptr || preview->finished.load(std::memory_order_relaxed))
        return;
    const auto& audio = *preview->audio;
    const int64_t length = preview->length();
    const int64_t ready = preview->ready.load(std::memory_order_acquire);
    // Source samples per output sample: 44100 Hz audio in a 48000 Hz output advances 0.91875 each
    // time.
    const double step = preview->sample_rate / getSampleRate();
    const bool stopping = preview->stop_asked.load(std::memory_order_relaxed);
    const int in_channels = audio.getNumChannels();
    const int out_channels = output.getNumChannels();
    for (int i = 0; i < count; ++i)
    {
        const auto index = static_cast<int64_t>(preview_position);
        // Interpolation reads index + 1, so playback ends once that would pass the last sample. A
        // stop asked before anything has sounded finishes at once, as the fade is still 0.
        if (index + 1 >= length || (stopping && preview_fade <= 0))
        {
            preview->finished.store(true, std::memory_order_relaxed);
            return;
        }
        // A stretch in progress has not got this far yet: wait for it.
        if (index + 1 >= ready)
            return;
        // A stop counts down from wherever the fade has got to: asked 100 samples into the fade
        // in, it takes 100 samples to reach silence, without a jump.
        if (stopping)
            --preview_fade;
        else if (preview_fade < fade_length)
            ++preview_fade;
        const float gain = preview->gain * static_cast<float>(preview_fade) / fade_length;
        const auto fraction = static_cast<float>(preview_position - static_cast<double>(index));
        for (int c = 0; c < out_channels; ++c)
        {
            // Outputs beyond the source's channels repeat its last one, so mono is heard on both
            // sides.
            const float* samples = audio.getReadPointer(std::min(c, in_channels - 1));
            const float a = samples[index];
            const float b = samples[index + 1];
            output.addSample(c, start + i, gain * (a + fraction * (b - a)));
        }
        preview_position += step;
    }
}

std::optional<PlayingSlices> VantrelSynth::copy_playing_slices() const
{
    // The lock is held for at most this many samples at a time, so the renderer can get in between
    // pieces.
    constexpr int samples_per_step = 1 << 15;
    constexpr int attempts = 4;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        std::vector<PlayingSlice> slices;
        // Layouts stop at 128 slices, so filling the list under the lock does not need to
        // allocate.
        slices.reserve(128);
        AudioBufferPtr audio;
        double sample_rate = 0.0;
        uint64_t version = 0;
        int channels = 0;
        int length = 0;
        uint64_t slices_end = 0;
        {
            const juce::ScopedLock guard(lock);
            for (auto* sound : sounds)
                if (const auto* slice = dynamic_cast<const VantrelLoopSlice*>(sound);
                    slice != nullptr && !slice->notes.empty() && slice->buffer != nullptr)
                {
                    slices.push_back(
                        {slice->start_sample, slice->playable_length, first_note_from(root_note, slice->notes)});
                    slices_end = std::max(slices_end, slice->start_sample + slice->playable_length);
                    audio = slice->buffer;
                    sample_rate = slice->sample_rate;
                }
            version = sound_changes;
            // Only as far as the slices play: a stretch in progress writes beyond that
            // without the lock.
            if (audio != nullptr)
            {
                channels = audio->getNumChannels();
                length =
                    static_cast<int>(std::min<uint64_t>(slices_end, static_cast<uint64_t>(audio->getNumSamples())));
            }
        }
        // Nothing to copy when a one-shot or no sound is installed.
        if (slices.empty())
            return std::nullopt;
        // Allocated without the lock; the audio pointer taken above keeps the buffer alive even if
        // its sounds are replaced.
        PlayingSlices copy{juce::AudioBuffer<float>(channels, length), sample_rate, slices_in_order(std::move(slices))};
        bool changed = false;
        for (int start = 0; start < length && !changed; start += samples_per_step)
        {
            const juce::ScopedLock guard(lock);
            // Tested under the same lock as the copy below, so a piece is never taken from audio
            // that changed since the slices were read.
            changed = sound_changes != version;
            const int count = std::min(samples_per_step, length - start);
            for (int channel = 0; channel < channels && !changed; ++channel)
                copy.audio.copyFrom(channel, start, *audio, channel, start, count);
        }
        if (changed)
            continue;
        // Trims the slices to the audio copied. The inner minimum keeps the unsigned difference
        // from wrapping when a start lies beyond it.
        for (auto& slice : copy.slices)
            slice.length = std::min<uint64_t>(
                slice.length, static_cast<uint64_t>(length) - std::min<uint64_t>(slice.start_sample, length));
        return copy;
    }
    // The sounds changed during all the attempts, so the caller gets nothing rather than a
    // mixture.
    return std::nullopt;
}

EnvelopeSettings VantrelSynth::envelope() const
{
    const juce::ScopedLock guard(lock);
    return envelope_settings;
}
} // namespace vantrel

#include "playback/VantrelSynth.h"
#include "base/ThreadRole.h"

#include "playback/SliceLayout.h"
#include "playback/VantrelVoice.h"
#include "base/Log.h"

#include <algorithm>

namespace vantrel
{
VantrelSynth::VantrelSynth()
{
    for (int i = 0; i < voice_count; ++i)
        addVoice(new VantrelVoice(this));
}

VantrelSynth::~VantrelSynth()
{
    playing_audio.reset();
    source_audio.reset();
}

bool VantrelSynth::load_audio(juce::AudioFormatReader& reader)
{
    VANTREL_EXPECT_THREAD(preparation);
    auto decoded = std::make_shared<juce::AudioBuffer<float>>(static_cast<int>(reader.numChannels),
                                                              static_cast<int>(reader.lengthInSamples));
    if (!reader.read(decoded.get(), 0, static_cast<int>(reader.lengthInSamples), 0, true, true))
        return false;
    source_audio = decoded;
    playing_audio = std::make_shared<juce::AudioBuffer<float>>(*decoded);
    sample_rate = reader.sampleRate;
    return true;
}

void VantrelSynth::clear_sounds()
{
    VANTREL_EXPECT_THREAD(preparation);
    juce::ReferenceCountedArray<juce::SynthesiserSound> removed;
    {
        const juce::ScopedLock guard(lock);
        removed.addArray(sounds);
        sounds.clear();
    }
    // No voice can start these any more. The ones no voice plays are freed right here;
    // the others wait until their voices let go.
    for (auto* sound : removed)
        if (sound->getReferenceCount() > 1)
            retired_sounds.add(sound);
    removed.clear();
    prune_retired_sounds();
}

void VantrelSynth::prune_retired_sounds()
{
    for (int i = retired_sounds.size(); --i >= 0;)
        if (retired_sounds.getObjectPointerUnchecked(i)->getReferenceCount() == 1)
            retired_sounds.remove(i);
}

void VantrelSynth::configure_one_shot()
{
    VANTREL_EXPECT_THREAD(preparation);
    log_line("Configuring one shot mode");
    clear_sounds();
    addSound(new VantrelOneshot(sample_rate, envelope(), playing_audio, playing_copies()));
}

void VantrelSynth::reslice(double bpm, double slice_steps)
{
    VANTREL_EXPECT_THREAD(preparation);
    log_line("Reslicing audio: slice-steps: {}", slice_steps);
    clear_sounds();
    const auto num_samples = static_cast<uint64_t>(playing_audio != nullptr ? playing_audio->getNumSamples() : 0);
    const auto settings = envelope();
    const auto copies = playing_copies();
    for (auto& slice : plan_loop_slices(num_samples, sample_rate, bpm, slice_steps, root_note))
        addSound(new VantrelLoopSlice(sample_rate, settings, playing_audio, copies, std::move(slice.notes),
                                      slice.start_sample, slice.playable_length));
}

void VantrelSynth::set_envelope(EnvelopeSettings settings)
{
    VANTREL_EXPECT_THREAD(preparation);
    const juce::ScopedLock guard(lock);
    envelope_settings = settings;
    for (auto* sound : sounds)
        static_cast<VantrelSound*>(sound)->envelope = settings;
}

void VantrelSynth::reverse_playing_audio()
{
    VANTREL_EXPECT_THREAD(preparation);
    if (playing_audio == nullptr || playing_audio->hasBeenCleared())
        return;
    // Reversed aside, then swapped in under the lock in constant time, so the audio
    // thread never waits for a pass over the whole sample.
    juce::AudioBuffer<float> reversed(*playing_audio);
    for (int c = 0; c < reversed.getNumChannels(); ++c)
    {
        float* samples = reversed.getWritePointer(c);
        std::reverse(samples, samples + reversed.getNumSamples());
    }
    // The sounds' band-limited copies follow the audio they were made from.
    const auto reversed_copies = copies_are_current() ? OctaveCopies::build(reversed) : nullptr;
    const juce::ScopedLock guard(lock);
    std::swap(*playing_audio, reversed);
    if (reversed_copies != nullptr)
        octave_copies->swap(*reversed_copies);
}

std::shared_ptr<OctaveCopies> VantrelSynth::playing_copies()
{
    if (playing_audio == nullptr)
        return nullptr;
    if (!copies_are_current())
    {
        // Sounds already made keep the copies they hold; these are for the sounds to come.
        octave_copies = OctaveCopies::build(*playing_audio);
        copies_made_from = playing_audio;
    }
    return octave_copies;
}

bool VantrelSynth::copies_are_current() const
{
    // Compared by owner, so a buffer freed and another made at its address never matches.
    return octave_copies != nullptr && !copies_made_from.owner_before(playing_audio)
        && !playing_audio.owner_before(copies_made_from);
}

void VantrelSynth::noteOn(int midiChannel, int midiNoteNumber, float velocity)
{
    // Reentrant: the base class takes it again.
    const juce::ScopedLock guard(lock);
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
    if (!allowTailOff)
        return;
    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel(midiChannel))
            if (auto* vantrel_voice = dynamic_cast<VantrelVoice*>(voice))
                vantrel_voice->release();
}

bool VantrelSynth::starts_slice(int midiChannel, int midiNoteNumber)
{
    for (auto* sound : sounds)
        if (sound->appliesToNote(midiNoteNumber) && sound->appliesToChannel(midiChannel)
            && dynamic_cast<VantrelLoopSlice*>(sound) != nullptr)
            return true;
    return false;
}

EnvelopeSettings VantrelSynth::envelope() const
{
    const juce::ScopedLock guard(lock);
    return envelope_settings;
}
} // namespace vantrel

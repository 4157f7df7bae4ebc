#pragma once

#include "playback/BandLimitedInterpolator.h"
#include "playback/PlaybackSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <array>
#include <set>

namespace vantrel
{
using AudioBufferPtr = std::shared_ptr<juce::AudioBuffer<float>>;

class VantrelSound : public juce::SynthesiserSound
{
public:
    VantrelSound(double sample_rate, EnvelopeSettings envelope, AudioBufferPtr buffer,
                 std::shared_ptr<const OctaveCopies> octaves = nullptr);

    bool appliesToChannel(int midiChannel) override;

    const double sample_rate;
    // Changed only under the synthesiser's lock, so a starting voice reads it whole.
    EnvelopeSettings envelope;
    const AudioBufferPtr buffer;
    // Band-limited copies of buffer for High quality (none: it reads buffer alone). They
    // change with buffer, under the same lock, when the audio is reversed.
    const std::shared_ptr<const OctaveCopies> octaves;
};

class VantrelOneshot : public VantrelSound
{
public:
    using VantrelSound::VantrelSound;
    bool appliesToNote(int midiNoteNumber) override;
};

class VantrelLoopSlice : public VantrelSound
{
public:
    VantrelLoopSlice(double sample_rate, EnvelopeSettings envelope, AudioBufferPtr buffer,
                     std::shared_ptr<const OctaveCopies> octaves, std::set<uint8_t> notes, uint64_t start_sample,
                     uint64_t playable_length);

    bool appliesToNote(int midiNoteNumber) override;

    const std::set<uint8_t> notes;
    const uint64_t start_sample;
    const uint64_t playable_length;

private:
    // The note set as a bit mask, so the audio thread's lookup never walks a tree.
    std::array<uint64_t, 4> note_mask{};
};
} // namespace vantrel

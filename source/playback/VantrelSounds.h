#pragma once

#include "playback/BandLimitedInterpolator.h"
#include "playback/PlaybackSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <limits>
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

// What of its audio a one-shot plays, in samples (the end bounded to the audio), and the
// key that plays it at its own pitch.
struct OneShotPart
{
    uint64_t start = 0;
    uint64_t end = std::numeric_limits<uint64_t>::max();
    uint8_t root = root_note;

    bool operator==(const OneShotPart&) const = default;
};

class VantrelOneshot : public VantrelSound
{
public:
    VantrelOneshot(double sample_rate, EnvelopeSettings envelope, AudioBufferPtr buffer,
                   std::shared_ptr<const OctaveCopies> octaves = nullptr, OneShotPart part = {});
    bool appliesToNote(int midiNoteNumber) override;

    // Within the audio: start before end, unless the audio is empty.
    const OneShotPart part;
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

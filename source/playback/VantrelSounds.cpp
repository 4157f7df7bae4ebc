/*
 * Ties a stretch of shared audio to the keys that play it. A one-shot answers to all keys and a
 * slice to its own set, while both keep their audio alive through shared pointers for as long as a
 * voice holds the sound.
 */
#include "playback/VantrelSounds.h"

#include <algorithm>

namespace vantrel
{
VantrelSound::VantrelSound(double rate, EnvelopeSettings settings, AudioBufferPtr audio,
                           std::shared_ptr<const OctaveCopies> copies)
    : sample_rate(rate), envelope(settings), buffer(std::move(audio)), octaves(std::move(copies))
{}

bool VantrelSound::appliesToChannel(int)
{
    return true;
}

namespace
{
OneShotPart within(OneShotPart part, const AudioBufferPtr& audio)
{
    const auto length = static_cast<uint64_t>(audio != nullptr ? audio->getNumSamples() : 0);
    part.end = std::min(part.end, length);
    // A start at or past the end falls back to 0: start 1200 in 1000 samples plays from 0. An
    // empty part then becomes the whole audio.
    part.start = part.start < part.end ? part.start : 0;
    if (part.start == 0 && part.end == 0)
        part.end = length;
    return part;
}
} // namespace

// audio is copied into the base rather than moved, because within still needs its length
// afterwards.
VantrelOneshot::VantrelOneshot(double rate, EnvelopeSettings settings, AudioBufferPtr audio,
                               std::shared_ptr<const OctaveCopies> copies, OneShotPart played)
    : VantrelSound(rate, settings, audio, std::move(copies)), part(within(played, audio))
{}

bool VantrelOneshot::appliesToNote(int)
{
    return true;
}

VantrelLoopSlice::VantrelLoopSlice(double rate, EnvelopeSettings settings, AudioBufferPtr audio,
                                   std::shared_ptr<const OctaveCopies> copies, std::set<uint8_t> slice_notes,
                                   uint64_t start, uint64_t length)
    : VantrelSound(rate, settings, std::move(audio), std::move(copies)), notes(std::move(slice_notes)),
      start_sample(start), playable_length(length)
{
    // The top two bits of a note pick the word, the low six the bit: note 70 is bit 6 of word 1.
    for (const uint8_t note : notes)
        note_mask[note >> 6] |= uint64_t{1} << (note & 63);
}

bool VantrelLoopSlice::appliesToNote(int midiNoteNumber)
{
    const auto note = static_cast<uint8_t>(midiNoteNumber);
    return (note_mask[note >> 6] >> (note & 63)) & 1u;
}
} // namespace vantrel

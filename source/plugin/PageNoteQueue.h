#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace vantrel
{
// Notes from the page waiting for the next audio block. Room for limit notes is made up
// front, so neither side allocates, and the audio thread never waits for the page's
// thread: if it is appending right now, its notes play in the next block.
class PageNoteQueue
{
public:
    static constexpr int limit = 256;

    PageNoteQueue();

    // Socket thread: queues a note; drops it (and counts the drop) when limit notes wait.
    void push(const juce::MidiMessage& note);
    // Audio thread: moves the waiting notes into the block's events.
    void merge_into(juce::MidiBuffer& events, int block_samples) noexcept;

    int waiting() const;
    uint64_t dropped() const { return dropped_notes.load(); }

private:
    juce::MidiBuffer pending;
    mutable juce::SpinLock lock;
    std::atomic<uint64_t> dropped_notes{0};
};
} // namespace vantrel

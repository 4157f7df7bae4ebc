#include "plugin/PageNoteQueue.h"

#include "base/Log.h"
#include "base/ThreadRole.h"

namespace vantrel
{
PageNoteQueue::PageNoteQueue()
{
    // A note event takes its time stamp, its size and at most 4 bytes of message.
    pending.ensureSize(limit * (sizeof(int32_t) + sizeof(uint16_t) + 4));
}

void PageNoteQueue::push(const juce::MidiMessage& note)
{
    {
        const juce::SpinLock::ScopedLockType held(lock);
        if (pending.getNumEvents() < limit)
        {
            pending.addEvent(note, 0);
            return;
        }
    }
    // Logged at 1, 2, 4, 8, ... drops, so a flood cannot flood the log too.
    const auto dropped = ++dropped_notes;
    if ((dropped & (dropped - 1)) == 0)
        log_line("Dropped notes from the page: {} so far, too many waiting for the audio thread", dropped);
}

void PageNoteQueue::merge_into(juce::MidiBuffer& events, int block_samples) noexcept
{
    VANTREL_EXPECT_THREAD(audio);
    const juce::SpinLock::ScopedTryLockType held(lock);
    if (!held.isLocked() || pending.isEmpty())
        return;
    events.addEvents(pending, 0, block_samples, 0);
    // Every page note waits at sample 0. A ranged clear would shrink the storage, a
    // reallocation on this thread; the whole clear keeps it.
    pending.clear();
}

int PageNoteQueue::waiting() const
{
    const juce::SpinLock::ScopedLockType held(lock);
    return pending.getNumEvents();
}
} // namespace vantrel

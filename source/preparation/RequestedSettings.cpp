/*
 * Holds the newest requested settings behind one mutex, together with a change count and two stop
 * sources. publish and edit both finish in changed, which stops the work the new settings make
 * useless and raises the count; they notify after releasing the lock, so a woken waiter need not
 * block on it. wait_for_change compares the count with the one its caller last saw, so a change
 * made before the wait begins still ends it at once.
 */
#include "preparation/RequestedSettings.h"

#include <mutex>

namespace vantrel
{
namespace
{
// Whether the audio the settings make differs: the envelope and the id change nothing
// a stretch in progress makes.
bool makes_other_audio(const SampleSettings& a, const SampleSettings& b)
{
    // Once the first test fails, both sides have a loop or neither has, so testing a.loop is
    // enough before reading b.loop.
    const auto loop_differs = a.loop.has_value() != b.loop.has_value()
        || (a.loop && (a.loop->bpm != b.loop->bpm || a.loop->slice_beats != b.loop->slice_beats));
    return a.audio_id != b.audio_id || a.detune != b.detune || a.stretch != b.stretch || a.reversed != b.reversed
        || loop_differs;
}
} // namespace

void RequestedSettings::publish(SampleSettings settings)
{
    {
        const MutexLock lock(mutex);
        const bool sample_changed = settings.audio_id != requested.audio_id;
        // Both comparisons must come before the move, which overwrites the settings they compare
        // against.
        const bool audio_changed = makes_other_audio(settings, requested);
        requested = std::move(settings);
        changed(sample_changed, audio_changed);
    }
    change_signal.notify_all();
}

void RequestedSettings::edit(const std::function<void(SampleSettings&)>& change)
{
    {
        const MutexLock lock(mutex);
        const auto before = requested;
        change(requested);
        changed(false, makes_other_audio(before, requested));
    }
    change_signal.notify_all();
}

void RequestedSettings::changed(bool sample_changed, bool audio_changed)
{
    mutex.assert_held();
    // An envelope change leaves a running stretch be; the next pass applies it.
    if (audio_changed)
    {
        // A stopped source cannot be used again, so a fresh one takes its place: tokens handed out
        // earlier stay stopped, later ones start clear.
        restretch_stop.request_stop();
        restretch_stop = std::stop_source();
    }
    // Settings of the same sample leave its download running.
    if (sample_changed)
    {
        fetch_stop.request_stop();
        fetch_stop = std::stop_source();
    }
    ++count;
}

SampleSettings RequestedSettings::snapshot() const
{
    const MutexLock lock(mutex);
    return requested;
}

int RequestedSettings::change_count() const
{
    const MutexLock lock(mutex);
    return count;
}

bool RequestedSettings::wait_for_change(int seen, std::stop_token stop, std::optional<std::chrono::milliseconds> limit)
{
    std::unique_lock lock(mutex);
    const auto changed_since = [&] {
        mutex.assert_held();
        return count != seen;
    };
    // A stop also gives true, so the caller has to test its token before treating the result as a
    // change.
    if (limit)
        return change_signal.wait_for(lock, stop, *limit, changed_since) || stop.stop_requested();
    change_signal.wait(lock, stop, changed_since);
    return true;
}

std::stop_token RequestedSettings::restretch_token() const
{
    const MutexLock lock(mutex);
    return restretch_stop.get_token();
}

std::stop_token RequestedSettings::fetch_token() const
{
    const MutexLock lock(mutex);
    return fetch_stop.get_token();
}

void RequestedSettings::cancel_work()
{
    const MutexLock lock(mutex);
    // The sources are not replaced here, so a token taken afterwards is already stopped until a
    // later change brings a new source.
    restretch_stop.request_stop();
    fetch_stop.request_stop();
}
} // namespace vantrel

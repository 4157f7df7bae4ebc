/*
 * Holds the last chosen sample, a change count and two stop sources under one mutex. Both kinds of
 * change go through changed(), which cancels outdated work and raises the count; the waiter is
 * notified once the lock is released. A reader takes the count before its snapshot and waits on
 * that count, so a change made in between ends the wait at once.
 */
#include "preparation/RequestedSettings.h"

#include <mutex>

namespace vantrel
{
RequestedSettings::RequestedSettings(const SampleValueSource& values) : values(values) {}

void RequestedSettings::choose(const ChosenSample& chosen, bool values_change_audio)
{
    {
        const MutexLock lock(mutex);
        // Both comparisons need the old sample, so they come before the assignment.
        const bool sample_changed = chosen.audio_id != sample.audio_id;
        const bool loop_changed = chosen.loop_bpm != sample.loop_bpm;
        sample = chosen;
        changed(sample_changed, sample_changed || loop_changed || values_change_audio);
    }
    change_signal.notify_all();
}

void RequestedSettings::values_changed(bool change_audio)
{
    {
        const MutexLock lock(mutex);
        changed(false, change_audio);
    }
    change_signal.notify_all();
}

void RequestedSettings::changed(bool sample_changed, bool audio_changed)
{
    mutex.assert_held();
    // An envelope change leaves a running stretch be; the next pass applies it.
    if (audio_changed)
    {
        restretch_stop.request_stop();
        // A stopped source stays stopped; without a fresh one the next pass would get a token
        // already cancelled.
        restretch_stop = std::stop_source();
    }
    // Settings of the same sample leave its download running.
    if (sample_changed)
    {
        fetch_stop.request_stop();
        fetch_stop = std::stop_source();
    }
    // Counts even when nothing differs, so choosing the same sample again still wakes the waiter.
    ++count;
}

ChosenSample RequestedSettings::chosen() const
{
    const MutexLock lock(mutex);
    return sample;
}

SampleSettings RequestedSettings::snapshot() const
{
    const auto chosen_now = chosen();
    SampleSettings settings;
    settings.sample_id = chosen_now.sample_id;
    settings.audio_id = chosen_now.audio_id;
    if (chosen_now.loop_bpm)
        settings.loop = LoopSettings{*chosen_now.loop_bpm, limits::default_slice_beats};
    settings.markers = chosen_now.markers;
    settings.trim = chosen_now.trim;
    settings.root_note = chosen_now.root_note;
    // Runs without the mutex, which chosen() has already released.
    values.read_values(settings);
    return settings;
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
    // On a stop with the count unchanged wait_for gives false, hence the second test.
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
    // Neither source is replaced, so tokens taken later are already stopped until changed() renews
    // them.
    restretch_stop.request_stop();
    fetch_stop.request_stop();
}
} // namespace vantrel

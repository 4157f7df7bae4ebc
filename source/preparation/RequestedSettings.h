#pragma once

#include "base/Mutex.h"
#include "preparation/SampleSettings.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <stop_token>

namespace vantrel
{
// The settings the user asked for last, and the signal that wakes the preparation
// thread when they change. Any thread publishes; the preparation thread waits and reads.
class RequestedSettings
{
public:
    // Replaces the requested settings. Another audio id also cancels the download or
    // service call made for the previous sample; every change of what the audio is made of cancels a running stretch.
    void publish(SampleSettings settings);
    // Changes the requested settings in place; a download in progress carries on.
    void edit(const std::function<void(SampleSettings&)>& change);
    SampleSettings snapshot() const;

    // How many changes were published so far.
    int change_count() const;
    // Preparation thread: waits until the count differs from seen, the stop is
    // requested, or the limit passes; true unless the limit passed.
    bool wait_for_change(int seen, std::stop_token stop, std::optional<std::chrono::milliseconds> limit);

    // Cancel the stretch and the download of the pass that takes them.
    std::stop_token restretch_token() const;
    std::stop_token fetch_token() const;
    // Cancels the work in progress; for closing.
    void cancel_work();

private:
    void changed(bool sample_changed, bool audio_changed);

    mutable Mutex mutex;
    std::condition_variable_any change_signal;
    SampleSettings requested VANTREL_GUARDED_BY(mutex);
    int count VANTREL_GUARDED_BY(mutex) = 0;
    std::stop_source restretch_stop VANTREL_GUARDED_BY(mutex);
    std::stop_source fetch_stop VANTREL_GUARDED_BY(mutex);
};
} // namespace vantrel

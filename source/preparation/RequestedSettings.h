#pragma once

#include "base/Mutex.h"
#include "preparation/SampleSettings.h"
#include "preparation/SampleValueSource.h"

#include <chrono>
#include <condition_variable>
#include <optional>
#include <stop_token>

namespace vantrel
{
// The settings the user asked for last, and the signal that wakes the preparation
// thread when they change. The chosen sample lives here; every other value is read from
// where it lives, the host's parameters, when a snapshot is taken. Any thread signals;
// the preparation thread waits and reads.
class RequestedSettings
{
public:
    explicit RequestedSettings(const SampleValueSource& values);

    // Another choice of sample (or the same one again). Another audio id also cancels the
    // download or service call made for the previous sample; a choice that changes what
    // the audio is made of, or values_change_audio, cancels a running stretch.
    void choose(const ChosenSample& sample, bool values_change_audio);
    // The values changed where they live; those that change the audio cancel a running
    // stretch, the envelope leaves it be. A download in progress carries on.
    void values_changed(bool change_audio);

    ChosenSample chosen() const;
    // The chosen sample with the values as they are now.
    SampleSettings snapshot() const;

    // How many changes were signalled so far.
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

    const SampleValueSource& values;
    mutable Mutex mutex;
    std::condition_variable_any change_signal;
    ChosenSample sample VANTREL_GUARDED_BY(mutex);
    int count VANTREL_GUARDED_BY(mutex) = 0;
    std::stop_source restretch_stop VANTREL_GUARDED_BY(mutex);
    std::stop_source fetch_stop VANTREL_GUARDED_BY(mutex);
};
} // namespace vantrel

/*
 * Turns parameter callbacks from arbitrary threads into work on one thread. A callback leaves a
 * mark in changes that says who made the change, then wakes the thread; relay() takes the marks,
 * compares each value with the one it saw last, and decides whether to prepare the sample, push
 * the state or look again later. The marks, state_dirty and the wake signal are shared between
 * threads, while watched and the push times belong to the thread once it runs.
 */
#include "plugin/ParameterChanges.h"

#include "base/Log.h"
#include "base/ThreadRole.h"

namespace vantrel
{
namespace
{
// These two skip the settle wait and do not count as a change of the audio.
bool reaches_the_sounds_at_once(ParameterId id)
{
    return id == ParameterId::attack || id == ParameterId::release;
}

// Where a loop is cut leaves the audio a stretch makes as it is: the pass after it re-slices.
bool changes_the_audio(ParameterId id)
{
    return !reaches_the_sounds_at_once(id) && id != ParameterId::slice_mode && id != ParameterId::sensitivity;
}
} // namespace

ParameterChanges::ParameterChanges(HostParameters& parameters, RequestedSettings& requested,
                                   std::function<void()> push_state)
    : parameters(parameters), requested(requested), push_state(std::move(push_state))
{
    for (int i = 0; i < parameter_count; ++i)
    {
        const auto id = static_cast<ParameterId>(i);
        auto& watch = watched[static_cast<size_t>(i)];
        watch.seen = watch.prepared = parameters.value(id);
        parameters.parameter(id).addListener(this);
    }
}

ParameterChanges::~ParameterChanges()
{
    stop();
    for (int i = 0; i < parameter_count; ++i)
        parameters.parameter(static_cast<ParameterId>(i)).removeListener(this);
}

void ParameterChanges::start()
{
    thread.start(ThreadRole::parameters, [this](std::stop_token stop) { run(std::move(stop)); });
}

void ParameterChanges::stop()
{
    thread.stop();
}

void ParameterChanges::set_settle_time(std::chrono::milliseconds settle)
{
    settle_ms = settle.count();
}

void ParameterChanges::state_changed() noexcept
{
    state_dirty = true;
    wake();
}

void ParameterChanges::parameterValueChanged(int index, float)
{
    if (index < 0 || index >= parameter_count)
        return;
    const uint8_t origin = parameters.setting_itself(static_cast<ParameterId>(index)) ? own : host;
    auto& change = changes[static_cast<size_t>(index)];
    uint8_t marked = change.load();
    // The mark is only ever raised. If an own change could lower a host's, relay() would take the
    // value as known to the preparation and skip preparing it; a failed exchange reloads marked
    // and tests again.
    while (marked < origin && !change.compare_exchange_weak(marked, origin))
    {}
    wake();
}

void ParameterChanges::wake() noexcept
{
    // One release per wake-up: a binary semaphore may not be released past one.
    if (!woken.exchange(true))
        wake_signal.release();
}

void ParameterChanges::run(std::stop_token stop)
{
    const std::stop_callback end_the_wait(stop, [this] { wake(); });
    while (!stop.stop_requested())
    {
        const auto next = relay(std::chrono::steady_clock::now());
        if (next)
            (void)wake_signal.try_acquire_until(*next);
        else
            wake_signal.acquire();
        // Cleared before relay() takes the marks, so a change that comes too late for that look
        // wakes the thread again.
        woken = false;
    }
}

std::optional<std::chrono::steady_clock::time_point> ParameterChanges::relay(std::chrono::steady_clock::time_point now)
{
    VANTREL_EXPECT_THREAD(parameters);
    std::optional<std::chrono::steady_clock::time_point> next;
    const auto look_again_at = [&next](std::chrono::steady_clock::time_point when) {
        if (!next || when < *next)
            next = when;
    };
    const std::chrono::milliseconds settle(settle_ms.load());
    bool changed = state_dirty.exchange(false);
    bool prepare = false;
    bool audio_changed = false;
    for (int i = 0; i < parameter_count; ++i)
    {
        const auto id = static_cast<ParameterId>(i);
        auto& watch = watched[static_cast<size_t>(i)];
        // The mark is taken before the value is read: a change landing in between leaves a new
        // mark and gets another look.
        if (const auto origin = changes[static_cast<size_t>(i)].exchange(unchanged); origin != unchanged)
        {
            // A host may tell a value again that did not change.
            const float value = parameters.value(id);
            if (value != watch.seen)
            {
                changed = true;
                watch.seen = value;
                watch.since = now;
                // An own change also ends a settle the host began, since the preparation knows the
                // newer value.
                watch.settling = origin == host && is_sample_parameter(id);
                if (origin == own)
                    watch.prepared = value;
            }
        }
        if (!watch.settling)
            continue;
        // With 200 ms to settle, host changes at 0 and 150 ms move since to 150, so the sample is
        // prepared at 350 and not at 200.
        if (!reaches_the_sounds_at_once(id) && now - watch.since < settle)
        {
            look_again_at(watch.since + settle);
            continue;
        }
        watch.settling = false;
        // A host that went from 0.5 to 0.7 and back within the settle time needs no preparation.
        if (watch.seen == watch.prepared)
            continue;
        watch.prepared = watch.seen;
        // A slice length waits for a loop to apply to; choosing one reads it.
        if (id == ParameterId::slice_beats && !requested.chosen().loop_bpm)
            continue;
        log_line("Host set {} to {}", parameter_key(id), watch.seen);
        prepare = true;
        audio_changed = audio_changed || changes_the_audio(id);
    }
    if (prepare)
        requested.values_changed(audio_changed);

    push_waiting = push_waiting || changed;
    if (push_waiting)
    {
        // 1000 / 30 gives 33 whole milliseconds: a change 10 ms after a push stays in push_waiting
        // and goes out 23 ms later.
        const auto earliest = last_push + std::chrono::milliseconds(1000 / max_pushes_per_second);
        if (now >= earliest)
        {
            push_waiting = false;
            last_push = now;
            push_state();
        }
        else
            look_again_at(earliest);
    }
    return next;
}
} // namespace vantrel

/*
 * Polls the host parameters on a thread of its own and turns their changes into edits of the
 * requested settings and into state pushes. poll() remembers each parameter's last value and when
 * it changed, and follow() makes the edit once the value is due. The remembered values belong to
 * the polling thread; other threads reach it through the atomic dirty flag and settle time.
 */
#include "plugin/ParameterFollower.h"

#include "base/Log.h"
#include "base/ThreadRole.h"
#include "service/StopAwareWait.h"

namespace vantrel
{
ParameterFollower::ParameterFollower(const HostParameters& parameters, const ParameterMoves& moves,
                                     RequestedSettings& requested, std::function<void()> push_state)
    : parameters(parameters), moves(moves), requested(requested), push_state(std::move(push_state))
{}

ParameterFollower::~ParameterFollower()
{
    stop();
}

void ParameterFollower::start()
{
    thread.start(ThreadRole::parameters, [this](std::stop_token stop) { run(std::move(stop)); });
}

void ParameterFollower::stop()
{
    thread.stop();
}

void ParameterFollower::set_settle_time(std::chrono::milliseconds settle)
{
    settle_ms = settle.count();
}

void ParameterFollower::run(std::stop_token stop)
{
    do
        poll(std::chrono::steady_clock::now());
    while (!wait_for_stop(stop, poll_interval));
}

void ParameterFollower::poll(std::chrono::steady_clock::time_point now)
{
    VANTREL_EXPECT_THREAD(parameters);
    bool changed = false;
    for (int i = 0; i < parameter_count; ++i)
    {
        const auto id = static_cast<ParameterId>(i);
        auto& seen = watched[static_cast<size_t>(i)];
        const float value = parameters.value(id);
        // The first look only records a baseline. Treating it as a change would write the
        // parameters' starting values over the requested settings.
        if (first_poll || value != seen.value)
        {
            changed = changed || !first_poll;
            seen.value = value;
            seen.since = now;
            // What the page moves is in the requested settings already.
            seen.waiting = !first_poll && is_sample_parameter(id);
        }
        // Checked on each look, so a move posted while a host change is still settling cancels
        // that change too.
        if (seen.waiting && moves.in_flight(id))
            seen.waiting = false;
        const bool at_once = id == ParameterId::attack || id == ParameterId::release;
        // Each new value restarts the clock: with a settle time of 200 ms, a ramp is followed 200
        // ms after its last step.
        if (seen.waiting && (at_once || now - seen.since >= std::chrono::milliseconds(settle_ms.load())))
        {
            seen.waiting = false;
            follow(id, value);
        }
    }
    first_poll = false;

    // A change found too early stays in push_waiting for a later look. The dirty flag is read only
    // when nothing else asks for a push; left set, it causes another one afterwards.
    push_waiting = push_waiting || changed || state_dirty.exchange(false);
    if (push_waiting && now - last_push >= std::chrono::milliseconds(1000 / max_pushes_per_second))
    {
        push_waiting = false;
        last_push = now;
        push_state();
    }
}

void ParameterFollower::follow(ParameterId id, float value)
{
    // A request that already holds the value needs no preparation pass.
    const auto current = sample_setting(requested.snapshot(), id);
    // The slice length of a one-shot has no current value, so the host's change ends here.
    if (!current || parameters.holds(id, *current))
        return;
    log_line("Host set {} to {}", parameter_key(id), value);
    requested.edit([id, value](SampleSettings& settings) { set_sample_setting(settings, id, value); });
}
} // namespace vantrel

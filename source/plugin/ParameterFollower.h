#pragma once

#include "base/Mutex.h"
#include "base/RoleThread.h"
#include "plugin/HostParameters.h"
#include "plugin/ParameterMoves.h"
#include "preparation/RequestedSettings.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>

namespace vantrel
{
// Brings what the host does to the parameters (automation, a mapped controller, its own
// editor) into the requested settings and the page. The audio thread only reads the
// parameters; the slow follow-up runs here: an envelope change reaches the sounds at
// once, one that re-prepares the sample waits until the value has held for a while, so a
// ramp ends in one preparation instead of many. The page is sent the state at most
// max_pushes_per_second times, the last change always included.
class ParameterFollower
{
public:
    static constexpr auto poll_interval = std::chrono::milliseconds(20);
    static constexpr int max_pushes_per_second = 30;

    ParameterFollower(const HostParameters& parameters, const ParameterMoves& moves, RequestedSettings& requested,
                      std::function<void()> push_state);
    ~ParameterFollower();
    ParameterFollower(const ParameterFollower&) = delete;
    ParameterFollower& operator=(const ParameterFollower&) = delete;

    // Message thread (construction): starts the thread; once.
    void start();
    void stop();

    // Any thread: the page's state changed in a way no parameter shows; it is sent
    // with the next push.
    void state_changed() noexcept { state_dirty = true; }
    // How long a value that re-prepares must hold first.
    void set_settle_time(std::chrono::milliseconds settle);

    // The follower's thread: one look at the parameters at the given time.
    void poll(std::chrono::steady_clock::time_point now);

private:
    void run(std::stop_token stop);
    void follow(ParameterId id, float value);

    const HostParameters& parameters;
    const ParameterMoves& moves;
    RequestedSettings& requested;
    const std::function<void()> push_state;
    std::atomic<bool> state_dirty{false};
    std::atomic<std::chrono::milliseconds::rep> settle_ms{200};

    struct Watched
    {
        float value = 0.0f;
        std::chrono::steady_clock::time_point since;
        bool waiting = false;
    };
    std::array<Watched, parameter_count> watched{};
    bool first_poll = true;
    bool push_waiting = false;
    std::chrono::steady_clock::time_point last_push;
    RoleThread thread;
};
} // namespace vantrel

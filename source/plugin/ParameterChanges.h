#pragma once

#include "base/RoleThread.h"
#include "plugin/HostParameters.h"
#include "preparation/RequestedSettings.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <semaphore>

namespace vantrel
{
// Hears every change of the host parameters, the one store of the values they hold, and
// tells those who must know: the page, and the preparation when a value of the sample
// changed. Hosts change parameters on the audio thread too (automation), which may not
// lock or wait, so the listener only marks the change and wakes this thread, which does
// the rest: the page is sent the state at most max_pushes_per_second times, the last
// change always included; an envelope change the host made reaches the sounds at once,
// one that re-prepares the sample waits until the value has held for the settle time, so
// a ramp ends in one preparation instead of many. The plug-in's own changes (the page's
// moves, a restored state) are known to the preparation already. Nothing is polled: the
// thread sleeps until a change or a deadline it set.
class ParameterChanges : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int max_pushes_per_second = 30;

    ParameterChanges(HostParameters& parameters, RequestedSettings& requested, std::function<void()> push_state);
    ~ParameterChanges() override;
    ParameterChanges(const ParameterChanges&) = delete;
    ParameterChanges& operator=(const ParameterChanges&) = delete;

    // Message thread (construction): starts the thread; once.
    void start();
    void stop();

    // Any thread: the page's state changed in a way no parameter shows; it is sent
    // with the next push.
    void state_changed() noexcept;
    // How long a value that re-prepares must hold first.
    void set_settle_time(std::chrono::milliseconds settle);

    // The thread's work at the given time; the next time it must look again, if any.
    std::optional<std::chrono::steady_clock::time_point> relay(std::chrono::steady_clock::time_point now);

private:
    enum Origin : uint8_t
    {
        unchanged = 0,
        own = 1,
        host = 2,
    };

    // Any thread, the audio thread among them: wait-free, allocates nothing.
    void parameterValueChanged(int index, float value) override;
    void parameterGestureChanged(int, bool) override {}
    void wake() noexcept;
    void run(std::stop_token stop);

    HostParameters& parameters;
    RequestedSettings& requested;
    const std::function<void()> push_state;
    std::atomic<std::chrono::milliseconds::rep> settle_ms{200};

    // Written by the listener, taken by the thread; a host change outranks the plug-in's.
    std::array<std::atomic<uint8_t>, parameter_count> changes{};
    std::atomic<bool> state_dirty{false};
    std::atomic<bool> woken{false};
    std::binary_semaphore wake_signal{0};

    // The thread's own.
    struct Watched
    {
        float seen = 0.0f;     // the value last heard of
        float prepared = 0.0f; // the value the preparation last knew of
        std::chrono::steady_clock::time_point since;
        bool settling = false;
    };
    std::array<Watched, parameter_count> watched{};
    bool push_waiting = false;
    std::chrono::steady_clock::time_point last_push;
    RoleThread thread;
};
} // namespace vantrel

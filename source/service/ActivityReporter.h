#pragma once

#include "base/RoleThread.h"
#include "service/AuthorisedStub.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace vantrel
{
// Tells the service when the loaded sample was played, at most once a minute, from a
// thread of its own (the reporter).
class ActivityReporter
{
public:
    // played_sample_id: the id of the sample that plays now (0 for none).
    ActivityReporter(AuthorisedStub<UserService>& service, std::function<uint64_t()> played_sample_id);
    ~ActivityReporter();
    ActivityReporter(const ActivityReporter&) = delete;
    ActivityReporter& operator=(const ActivityReporter&) = delete;

    // Message thread (construction): starts the thread; once.
    void start();
    // Any thread but its own: ends the thread, at once even during its wait.
    void stop();

    // Audio thread: wait-free.
    void note_played() noexcept { played.store(true, std::memory_order_relaxed); }
    // Plays so far were of a sample that is gone.
    void forget_plays() noexcept { played.store(false, std::memory_order_relaxed); }
    bool has_plays() const noexcept { return played.load(std::memory_order_relaxed); }

    // Reporter thread: reports play of the loaded sample when there was any; returns the
    // milliseconds to wait before the next check.
    int report_once();

    // How often the thread looks for plays; tests shorten it.
    void set_check_interval(std::chrono::milliseconds interval) noexcept { check_interval_ms = interval.count(); }

private:
    void run(std::stop_token stop);

    AuthorisedStub<UserService>& service;
    const std::function<uint64_t()> played_sample_id;
    std::atomic<bool> played{false};
    std::atomic<int> check_interval_ms{5000};
    RoleThread thread;
};
} // namespace vantrel

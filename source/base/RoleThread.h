#pragma once

#include "base/ThreadRole.h"

#include <stop_token>
#include <thread>
#include <utility>

namespace vantrel
{
// A worker thread that takes its role before running its body, and is asked to stop
// and joined when its owner stops it or ends.
class RoleThread
{
public:
    RoleThread() = default;
    ~RoleThread() { stop(); }
    RoleThread(const RoleThread&) = delete;
    RoleThread& operator=(const RoleThread&) = delete;

    // Starts body(stop token) on a new thread; once.
    template <typename Body>
    void start(ThreadRole role, Body body)
    {
        thread = std::jthread([role, body = std::move(body)](std::stop_token stop) {
            take_thread_role(role);
            body(std::move(stop));
        });
    }

    // Any thread but its own: asks the body to stop and waits until it has.
    void stop()
    {
        if (!thread.joinable())
            return;
        thread.request_stop();
        thread.join();
    }

private:
    std::jthread thread;
};
} // namespace vantrel

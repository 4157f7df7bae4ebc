#pragma once

#include "base/ThreadRole.h"

#include <atomic>
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>

namespace vantrel
{
// Stretching work on a thread of its own (role stretching). It stops when the given
// token does or when the worker goes out of scope, which then waits for it, so an
// error on the owner's side never leaves it running on a dead frame.
class StretchWorker
{
public:
    StretchWorker(std::stop_token cancel, std::function<void(std::stop_token)> work)
        : forward(std::move(cancel), [this] { stop.request_stop(); }), thread([this, work = std::move(work)] {
              take_thread_role(ThreadRole::stretching);
              try
              {
                  work(stop.get_token());
              }
              catch (...)
              {
                  error = std::current_exception();
              }
              done = true;
          })
    {}
    ~StretchWorker()
    {
        stop.request_stop();
        if (thread.joinable())
            thread.join();
    }
    StretchWorker(const StretchWorker&) = delete;
    StretchWorker& operator=(const StretchWorker&) = delete;

    bool finished() const noexcept { return done.load(); }
    // Waits for the work; throws what it threw.
    void join_and_rethrow()
    {
        if (thread.joinable())
            thread.join();
        if (error)
            std::rethrow_exception(error);
    }

private:
    std::stop_source stop;
    std::stop_callback<std::function<void()>> forward;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::thread thread;
};
} // namespace vantrel

#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vantrel::server
{
// Sliding-window budgets, counted for every instance on this storage at once.
class RateEvents
{
public:
    virtual ~RateEvents() = default;

    // Events of `key` older than `window` no longer count. With fewer than `limit` in the
    // window an event is recorded when `record` is set and nothing is returned; otherwise
    // how long until the oldest leaves the window.
    virtual std::optional<std::chrono::milliseconds> count(const std::string& key, int limit,
                                                           std::chrono::milliseconds window, bool record) = 0;
    virtual void record(const std::string& key) = 0;
    virtual void remove_latest(const std::string& key) = 0;
    virtual void clear(const std::string& key) = 0;
};
} // namespace vantrel::server

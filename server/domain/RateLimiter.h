#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantrel::server
{
// At most `limit` events per key within a sliding window.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(int limit, std::chrono::seconds window);

    // How long until key may try again, or empty when it may now.
    std::optional<std::chrono::seconds> blocked_for(const std::string& key);
    void record(const std::string& key);
    // Checks and records in one step, so concurrent callers cannot all pass the check:
    // empty when the event was recorded, else how long until key may try again.
    std::optional<std::chrono::seconds> take(const std::string& key);
    // Gives back the latest event of key (one that turned out not to count).
    void give_back(const std::string& key);
    void clear(const std::string& key);

private:
    void forget_old(std::deque<Clock::time_point>& events, Clock::time_point now) const;
    std::optional<std::chrono::seconds> wait_for(std::deque<Clock::time_point>& events, Clock::time_point now) const;
    void forget_idle_keys(Clock::time_point now);

    int limit;
    std::chrono::seconds window;
    std::mutex mutex;
    std::unordered_map<std::string, std::deque<Clock::time_point>> events_by_key;
};
} // namespace vantrel::server

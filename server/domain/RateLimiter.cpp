#include "domain/RateLimiter.h"

namespace vantrel::server
{
RateLimiter::RateLimiter(int max_events, std::chrono::seconds span) : limit(max_events), window(span) {}

void RateLimiter::forget_old(std::deque<Clock::time_point>& events, Clock::time_point now) const
{
    while (!events.empty() && events.front() + window <= now)
        events.pop_front();
}

std::optional<std::chrono::seconds> RateLimiter::wait_for(std::deque<Clock::time_point>& events,
                                                          Clock::time_point now) const
{
    forget_old(events, now);
    if (static_cast<int>(events.size()) < limit)
        return std::nullopt;
    const auto wait = std::chrono::ceil<std::chrono::seconds>(events.front() + window - now);
    return std::max(wait, std::chrono::seconds(1));
}

// Keys nobody used for a window go, so that a stream of keys cannot grow the map forever.
void RateLimiter::forget_idle_keys(Clock::time_point now)
{
    if (events_by_key.size() <= 10000)
        return;
    for (auto entry = events_by_key.begin(); entry != events_by_key.end();)
    {
        forget_old(entry->second, now);
        entry = entry->second.empty() ? events_by_key.erase(entry) : std::next(entry);
    }
}

std::optional<std::chrono::seconds> RateLimiter::blocked_for(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    const auto found = events_by_key.find(key);
    if (found == events_by_key.end())
        return std::nullopt;
    return wait_for(found->second, Clock::now());
}

void RateLimiter::record(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    const auto now = Clock::now();
    forget_idle_keys(now);
    events_by_key[key].push_back(now);
}

std::optional<std::chrono::seconds> RateLimiter::take(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    const auto now = Clock::now();
    forget_idle_keys(now);
    auto& events = events_by_key[key];
    if (const auto wait = wait_for(events, now))
        return wait;
    events.push_back(now);
    return std::nullopt;
}

void RateLimiter::give_back(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    const auto found = events_by_key.find(key);
    if (found != events_by_key.end() && !found->second.empty())
        found->second.pop_back();
}

void RateLimiter::clear(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    events_by_key.erase(key);
}
} // namespace vantrel::server

/*
 * Counts events per key over a sliding window. Callers ask blocked_for before an attempt and call
 * record after a failure; asking does not count as an event. One mutex guards the map, and the
 * private forget_old relies on its caller holding it.
 */
#include "server/RateLimiter.h"

namespace vantrel::server
{
RateLimiter::RateLimiter(int max_events, std::chrono::seconds span) : limit(max_events), window(span) {}

void RateLimiter::forget_old(std::deque<Clock::time_point>& events, Clock::time_point now) const
{
    // Events are appended in time order, so the loop can stop at the first one still inside the
    // window.
    while (!events.empty() && events.front() + window <= now)
        events.pop_front();
}

std::optional<std::chrono::seconds> RateLimiter::blocked_for(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    const auto found = events_by_key.find(key);
    if (found == events_by_key.end())
        return std::nullopt;
    const auto now = Clock::now();
    forget_old(found->second, now);
    if (static_cast<int>(found->second.size()) < limit)
        return std::nullopt;
    // With limit events held, the key opens when the oldest leaves: in a 300 s window, one 299.2 s
    // old leaves 0.8 s, rounded up to 1 so that a client does not retry too early.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(found->second.front() + window - now);
    return std::max(wait, std::chrono::seconds(1));
}

void RateLimiter::record(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    const auto now = Clock::now();
    // Keys nobody used for a window go, so that a stream of addresses cannot grow the map forever.
    if (events_by_key.size() > 10000)
        for (auto entry = events_by_key.begin(); entry != events_by_key.end();)
        {
            forget_old(entry->second, now);
            entry = entry->second.empty() ? events_by_key.erase(entry) : std::next(entry);
        }
    events_by_key[key].push_back(now);
}

void RateLimiter::clear(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    events_by_key.erase(key);
}
} // namespace vantrel::server

#include "domain/RateLimiter.h"

#include "domain/Crypto.h"

#include <algorithm>

namespace vantrel::server
{
RateLimiter::RateLimiter(RateEvents& shared, std::string budget, int max_events, std::chrono::seconds span)
    : events(shared), name(std::move(budget)), limit(max_events), window(span)
{}

// Keys are emails and addresses straight from requests: a fixed-size digest keeps long
// ones from growing the table and keeps them out of it in the clear.
std::string RateLimiter::stored_key(const std::string& key) const
{
    return name + " " + to_hex(sha256(key));
}

std::optional<std::chrono::seconds> RateLimiter::check(const std::string& key, bool record)
{
    const auto wait = events.count(stored_key(key), limit, window, record);
    if (!wait)
        return std::nullopt;
    return std::max(std::chrono::ceil<std::chrono::seconds>(*wait), std::chrono::seconds(1));
}

std::optional<std::chrono::seconds> RateLimiter::blocked_for(const std::string& key)
{
    return check(key, false);
}

std::optional<std::chrono::seconds> RateLimiter::take(const std::string& key)
{
    return check(key, true);
}

void RateLimiter::record(const std::string& key)
{
    events.record(stored_key(key));
}

void RateLimiter::give_back(const std::string& key)
{
    events.remove_latest(stored_key(key));
}

void RateLimiter::clear(const std::string& key)
{
    events.clear(stored_key(key));
}
} // namespace vantrel::server

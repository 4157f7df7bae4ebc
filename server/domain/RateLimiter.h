#pragma once

#include "domain/RateEvents.h"

#include <chrono>
#include <optional>
#include <string>

namespace vantrel::server
{
// At most `limit` events per key within a sliding window. The events are kept in the
// storage, so that instances sharing it share the budget: spreading guesses over
// instances gains nothing.
class RateLimiter
{
public:
    RateLimiter(RateEvents& events, std::string name, int limit, std::chrono::seconds window);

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
    std::optional<std::chrono::seconds> check(const std::string& key, bool record);
    std::string stored_key(const std::string& key) const;

    RateEvents& events;
    std::string name;
    int limit;
    std::chrono::seconds window;
};
} // namespace vantrel::server

#pragma once

#include "domain/RateLimiter.h"
#include "domain/Refusal.h"
#include "domain/Storage.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace vantrel::server
{
// A plug-in reports play at most once a minute, so even an account with a hundred
// instances playing at once stays within this; a client that reports without pause
// does not, and would otherwise add rows without bound.
struct PlayLimits
{
    int reports_per_account = 1000;
    std::chrono::seconds window{600};
};

// The plays the plug-in reports, budgeted per account.
class PlayReports
{
public:
    PlayReports(Storage& storage, PlayLimits limits);

    // Records that the account played the sample (0: none loaded, nothing to record);
    // every report counts against the account's budget, past which it is refused.
    std::optional<Refusal> report(int64_t account_id, int64_t sample_id);

private:
    Storage& storage;
    RateLimiter reports;
};
} // namespace vantrel::server

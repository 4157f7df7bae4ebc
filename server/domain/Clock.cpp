/*
 * Reads the system clock in Unix milliseconds and adds a process-wide atomic offset, which starts
 * at zero and accumulates over calls to advance_clock.
 */
#include "domain/Clock.h"

#include <atomic>

namespace vantrel::server
{
namespace
{
std::atomic<int64_t> advanced_ms{0};
} // namespace

int64_t unix_ms_now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count()
        + advanced_ms.load(std::memory_order_relaxed);
}

void advance_clock(std::chrono::milliseconds by)
{
    advanced_ms.fetch_add(by.count(), std::memory_order_relaxed);
}
} // namespace vantrel::server

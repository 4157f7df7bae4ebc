/*
 * Reads the system clock, which can jump backwards when the machine's time is adjusted.
 */
#include "domain/Clock.h"

#include <chrono>

namespace vantrel::server
{
int64_t unix_ms_now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace vantrel::server

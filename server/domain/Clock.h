#pragma once

#include <chrono>
#include <cstdint>

namespace vantrel::server
{
// Milliseconds since the Unix epoch, as stored and compared everywhere in the service.
int64_t unix_ms_now();

// Moves the service's clock on, for every caller in this process: tests drive token,
// link and session lifetimes this way instead of waiting for them to pass.
void advance_clock(std::chrono::milliseconds by);
} // namespace vantrel::server

#pragma once

#include <cstdint>

namespace vantrel::server
{
// Milliseconds since the Unix epoch, as stored and compared everywhere in the service.
int64_t unix_ms_now();
} // namespace vantrel::server

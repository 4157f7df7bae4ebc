#pragma once

#include <chrono>
#include <stop_token>

namespace vantrel
{
// Sleeps for the given time, or until a stop is requested (at once if it already was).
// Returns true when it ended because of the stop.
bool wait_for_stop(std::stop_token stop, std::chrono::milliseconds duration);
} // namespace vantrel

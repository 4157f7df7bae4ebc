/*
 * Waits on a local condition variable with an always-false predicate, so only the timeout or the
 * stop ends it.
 */
#include "service/StopAwareWait.h"

#include <condition_variable>
#include <mutex>

namespace vantrel
{
bool wait_for_stop(std::stop_token stop, std::chrono::milliseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return stop.stop_requested();
}
} // namespace vantrel

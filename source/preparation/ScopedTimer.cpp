/*
 * Reads the steady clock on construction and logs the time since then on destruction, so the
 * measured span is the object's lifetime.
 */
#include "preparation/ScopedTimer.h"

#include "base/Log.h"

namespace vantrel
{
ScopedTimer::ScopedTimer(std::string timer_label)
    : label(std::move(timer_label)), start(std::chrono::steady_clock::now())
{}

ScopedTimer::~ScopedTimer()
{
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    // Integer division drops what is below a millisecond: 1,234,567,890 ns becomes 1234 and is
    // logged as 1.234.
    const auto milliseconds = nanoseconds / 1000000;
    log_line("{} elapsed in: {} seconds", label, static_cast<double>(milliseconds) / 1000.0);
}
} // namespace vantrel

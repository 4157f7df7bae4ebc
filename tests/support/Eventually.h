#pragma once

#include <chrono>
#include <thread>

namespace vantrel::testing
{
// Polls a condition until it holds or the time is up; returns whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
} // namespace vantrel::testing

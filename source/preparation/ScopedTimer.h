#pragma once

#include <chrono>
#include <string>

namespace vantrel
{
// Prints "{label} elapsed in: {seconds} seconds" when the scope ends, however it ends.
class ScopedTimer
{
public:
    explicit ScopedTimer(std::string label);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    std::string label;
    std::chrono::steady_clock::time_point start;
};
} // namespace vantrel

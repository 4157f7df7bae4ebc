#pragma once

#include <atomic>
#include <limits>

namespace vantrel
{
// The tempo the host plays at, handed from the audio thread to the preparation thread.
class HostTempo
{
public:
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();

    // Audio thread: wait-free.
    void store(double bpm) noexcept { tempo.store(bpm, std::memory_order_relaxed); }
    // Any thread: NaN while the host reports none.
    double load() const noexcept { return tempo.load(std::memory_order_relaxed); }

private:
    std::atomic<double> tempo{none};
};
} // namespace vantrel

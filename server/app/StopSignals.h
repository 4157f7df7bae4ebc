#pragma once

#include <csignal>
#include <optional>

namespace vantrel::server
{
// SIGINT, SIGTERM and SIGHUP held back for as long as it lives, so that work under way
// (a file being stored and catalogued) ends whole; the caller asks between steps whether
// one came. The signal mask it found is put back, without what was asked for.
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first stop signal that came since the last call, taken; none if none came.
    std::optional<int> received();

private:
    sigset_t stopping{};
    sigset_t before{};
};
} // namespace vantrel::server

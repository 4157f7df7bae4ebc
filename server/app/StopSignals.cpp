#include "app/StopSignals.h"

#include <pthread.h>

#include <ctime>

namespace vantrel::server
{
StopSignals::StopSignals()
{
    sigemptyset(&stopping);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stopping, signal);
    pthread_sigmask(SIG_BLOCK, &stopping, &before);
}

StopSignals::~StopSignals()
{
    // Taken first: unblocked while pending, one would end the process as it returns.
    while (received())
    {}
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

std::optional<int> StopSignals::received()
{
    const timespec now{0, 0};
    const int signal = sigtimedwait(&stopping, nullptr, &now);
    return signal > 0 ? std::optional(signal) : std::nullopt;
}
} // namespace vantrel::server

/*
 * Blocks SIGPIPE on the calling thread while a guard lives, then restores the earlier mask, so a
 * guard must be destroyed on the thread that made it. On Windows it does nothing.
 */
#include "service/SigpipeGuard.h"

#ifndef _WIN32
#include <pthread.h>
#include <ctime>
#endif

namespace vantrel
{
#ifndef _WIN32
namespace
{
sigset_t only_sigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool sigpipe_pending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}
} // namespace

SigpipeGuard::SigpipeGuard()
{
    // Read before blocking: a SIGPIPE already pending is not the guard's to swallow.
    was_pending = sigpipe_pending();
    const sigset_t block = only_sigpipe();
    pthread_sigmask(SIG_BLOCK, &block, &previous_mask);
}

SigpipeGuard::~SigpipeGuard()
{
    // Swallow a SIGPIPE raised meanwhile, so unblocking cannot deliver it.
    if (!was_pending && sigpipe_pending())
    {
        const sigset_t set = only_sigpipe();
        const timespec no_wait{0, 0};
        // The zero timeout makes this a poll that never waits.
        sigtimedwait(&set, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}
#else
SigpipeGuard::SigpipeGuard() = default;
SigpipeGuard::~SigpipeGuard() = default;
#endif
} // namespace vantrel

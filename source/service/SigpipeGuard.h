#pragma once

#ifndef _WIN32
#include <csignal>
#endif

namespace vantrel
{
// While alive, a write to a connection the peer has closed fails with an error on
// this thread instead of raising SIGPIPE, whose default action would end the host.
// TLS writes go through OpenSSL, which cannot be told to avoid the signal itself.
class SigpipeGuard
{
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
#ifndef _WIN32
    sigset_t previous_mask{};
    bool was_pending = false;
#endif
};
} // namespace vantrel

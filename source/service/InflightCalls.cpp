/*
 * Lets one thread end network calls that block others: gRPC calls through their contexts,
 * downloads through their sockets. One mutex guards the sets and the flags, so whatever is
 * registered before cancel_all is cancelled by it, and whatever comes later sees the flag.
 */
#include "service/InflightCalls.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vantrel
{
namespace
{
// Shutdown acts on the connection itself, so it also wakes a read blocked on another descriptor of
// the same socket; closing a duplicate would not.
void shut_down_socket(int socket)
{
#ifndef _WIN32
    ::shutdown(socket, SHUT_RDWR);
#endif
}
} // namespace

void InflightCalls::cancel_all()
{
    const MutexLock lock(mutex);
    is_cancelled = true;
    for (auto* context : contexts)
        context->TryCancel();
    for (const int socket : sockets)
        shut_down_socket(socket);
}

bool InflightCalls::cancelled() const
{
    const MutexLock lock(mutex);
    return is_cancelled;
}

InflightCalls::ContextScope::ContextScope(InflightCalls& owner, grpc::ClientContext& call_context)
    : calls(owner), context(call_context)
{
    const MutexLock lock(calls.mutex);
    // No call starts once closing has begun: gRPC may be going away under it.
    if (calls.is_cancelled)
        throw calls_cancelled();
    calls.contexts.insert(&context);
}

// Waits for a running cancel_all, which therefore never touches a destroyed context.
InflightCalls::ContextScope::~ContextScope()
{
    const MutexLock lock(calls.mutex);
    calls.contexts.erase(&context);
}

InflightCalls::SocketWatch::SocketWatch(InflightCalls& owner) : calls(owner) {}

InflightCalls::SocketWatch::~SocketWatch()
{
    const MutexLock lock(calls.mutex);
    for (const int socket : owned)
    {
        calls.sockets.erase(socket);
#ifndef _WIN32
        ::close(socket);
#endif
    }
}

void InflightCalls::SocketWatch::add(int socket)
{
#ifndef _WIN32
    // A descriptor of our own stays valid after the client closes its one, so a reused number
    // cannot make us shut down an unrelated socket.
    const int duplicate = ::dup(socket);
    if (duplicate < 0)
        return;
    const MutexLock lock(calls.mutex);
    calls.sockets.insert(duplicate);
    owned.push_back(duplicate);
    // A connection opened after cancellation is shut down at once.
    if (calls.is_cancelled || is_cancelled)
        shut_down_socket(duplicate);
#endif
}

void InflightCalls::SocketWatch::cancel()
{
    const MutexLock lock(calls.mutex);
    is_cancelled = true;
    for (const int socket : owned)
        shut_down_socket(socket);
}
} // namespace vantrel

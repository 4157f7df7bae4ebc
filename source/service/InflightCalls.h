#pragma once

#include "base/Mutex.h"

#include <grpcpp/client_context.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace vantrel
{
class calls_cancelled : public std::runtime_error
{
public:
    calls_cancelled() : std::runtime_error("Service calls cancelled: plug-in closing") {}
};

// The service calls and downloads in progress, so that closing the plug-in can cut
// them short instead of waiting for a stalled server. After cancel_all() every new
// call fails at once.
class InflightCalls
{
public:
    void cancel_all();
    bool cancelled() const;

    // Registers a gRPC call's context for its lifetime; throws calls_cancelled instead
    // once cancel_all() has begun.
    class ContextScope
    {
    public:
        ContextScope(InflightCalls& calls, grpc::ClientContext& context);
        ~ContextScope();
        ContextScope(const ContextScope&) = delete;
        ContextScope& operator=(const ContextScope&) = delete;

    private:
        InflightCalls& calls;
        grpc::ClientContext& context;
    };

    // Watches the sockets a download opens. Holds its own duplicate of each socket, so
    // a cancel can never reach a descriptor number that has been reused meanwhile.
    class SocketWatch
    {
    public:
        explicit SocketWatch(InflightCalls& calls);
        ~SocketWatch();
        SocketWatch(const SocketWatch&) = delete;
        SocketWatch& operator=(const SocketWatch&) = delete;

        // Call with each new socket; shuts it down at once if calls were cancelled.
        void add(int socket);
        // Shuts down this watch's sockets, now and as they come.
        void cancel();

    private:
        InflightCalls& calls;
        std::vector<int> owned;
        bool is_cancelled VANTREL_GUARDED_BY(calls.mutex) = false;
    };

private:
    mutable Mutex mutex;
    bool is_cancelled VANTREL_GUARDED_BY(mutex) = false;
    std::set<grpc::ClientContext*> contexts VANTREL_GUARDED_BY(mutex);
    std::set<int> sockets VANTREL_GUARDED_BY(mutex); // duplicates owned by the watches
};
} // namespace vantrel

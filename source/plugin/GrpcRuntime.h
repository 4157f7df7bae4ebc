#pragma once

#include <grpc/grpc.h>

namespace vantrel
{
// gRPC's library state, held for as long as the instance that uses it.
struct GrpcRuntime
{
    GrpcRuntime() { grpc_init(); }
    ~GrpcRuntime() { grpc_shutdown(); }
    GrpcRuntime(const GrpcRuntime&) = delete;
    GrpcRuntime& operator=(const GrpcRuntime&) = delete;
};
} // namespace vantrel

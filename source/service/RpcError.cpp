/*
 * Turns a failed gRPC status into an exception, keeping its code as a plain int beside the message
 * and details.
 */
#include "service/RpcError.h"

#include <fmt/format.h>

namespace vantrel
{
rpc_error::rpc_error(const grpc::Status& status)
    : std::runtime_error(
        fmt::format("RPC failed: {}: {}", static_cast<int>(status.error_code()), status.error_message())),
      code(static_cast<int>(status.error_code())), message(status.error_message()), details(status.error_details())
{}
} // namespace vantrel

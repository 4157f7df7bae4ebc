#pragma once

#include <grpcpp/support/status.h>

#include <stdexcept>
#include <string>

namespace vantrel
{
// A failed service call: "RPC failed: {code}: {message}".
class rpc_error : public std::runtime_error
{
public:
    explicit rpc_error(const grpc::Status& status);

    int code;
    std::string message;
    std::string details;
};
} // namespace vantrel

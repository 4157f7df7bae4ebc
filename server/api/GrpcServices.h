#pragma once

#include "api/ServiceContext.h"

#include <grpcpp/impl/codegen/service_type.h>

#include <memory>
#include <vector>

namespace vantrel::server
{
// AuthService, AudioService and UserService over the shared context.
std::vector<std::unique_ptr<grpc::Service>> make_grpc_services(ServiceContext& context);
} // namespace vantrel::server

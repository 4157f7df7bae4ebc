#pragma once

#include "service/ServiceSettings.h"

#include <grpcpp/channel.h>

#include <memory>

namespace vantrel
{
// A TLS channel to the service that trusts only the configured root certificates.
std::shared_ptr<grpc::Channel> create_service_channel(const ServiceSettings& settings);
} // namespace vantrel

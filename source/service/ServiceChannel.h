#pragma once

#include "service/ServiceSettings.h"

#include <grpcpp/channel.h>

#include <memory>

namespace vantrel
{
// How often a call that is safe to repeat (get_audio, refresh, the cache order) is made
// when the service answers UNAVAILABLE; the play report is made once.
inline constexpr int service_call_attempts = 4;

// A TLS channel to the service that trusts only the configured root certificates.
std::shared_ptr<grpc::Channel> create_service_channel(const ServiceSettings& settings);
} // namespace vantrel

#include "service/ServiceChannel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <string>

namespace vantrel
{
namespace
{
// A balancer that drops a dying instance answers the calls it cut UNAVAILABLE: those that
// are safe to repeat are asked again, with backoff, within their own deadline. The play
// report is left out: a repeat would count one play twice.
std::string retry_config()
{
    return R"({
  "methodConfig": [{
    "name": [
      {"service": "org.mivo.vantrel.AudioService", "method": "get_audio"},
      {"service": "org.mivo.vantrel.AuthService", "method": "refresh"},
      {"service": "org.mivo.vantrel.UserService", "method": "order_recently_played_samples"}
    ],
    "retryPolicy": {
      "maxAttempts": )"
        + std::to_string(service_call_attempts) + R"(,
      "initialBackoff": "0.1s",
      "maxBackoff": "1s",
      "backoffMultiplier": 2,
      "retryableStatusCodes": ["UNAVAILABLE"]
    }
  }]
})";
}
} // namespace

std::shared_ptr<grpc::Channel> create_service_channel(const ServiceSettings& settings)
{
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = settings.root_certificates;
    grpc::ChannelArguments arguments;
    arguments.SetServiceConfigJSON(retry_config());
    arguments.SetInt(GRPC_ARG_ENABLE_RETRIES, 1);
    return grpc::CreateCustomChannel(settings.endpoint, grpc::SslCredentials(options), arguments);
}
} // namespace vantrel

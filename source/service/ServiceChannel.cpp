#include "service/ServiceChannel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

namespace vantrel
{
std::shared_ptr<grpc::Channel> create_service_channel(const ServiceSettings& settings)
{
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = settings.root_certificates;
    return grpc::CreateChannel(settings.endpoint, grpc::SslCredentials(options));
}
} // namespace vantrel

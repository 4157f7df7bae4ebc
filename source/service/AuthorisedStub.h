#pragma once

#include "AudioService.grpc.pb.h"
#include "UserService.grpc.pb.h"
#include "service/AuthClient.h"
#include "service/RpcError.h"

#include <grpcpp/channel.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel
{
using org::mivo::vantrel::AudioService;
using org::mivo::vantrel::UserService;

// The bytes of one downloaded audio file.
struct FetchedAudio
{
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> data;
};

// A service stub whose calls carry the user's access token.
template <typename Service>
class AuthorisedStub
{
public:
    AuthorisedStub(const std::shared_ptr<grpc::Channel>& channel, AuthClient* client)
        : stub(Service::NewStub(channel)), auth_client(client)
    {
    }

    // Asks the service where the audio lives and downloads it.
    // Defined for AudioService only.
    FetchedAudio fetch_audio(const std::string& audio_id);

    std::unique_ptr<typename Service::Stub> stub;
    AuthClient* auth_client;
};

namespace detail
{
template <typename Service, typename Request, typename Response>
grpc::Status authorised_attempt(
    AuthorisedStub<Service>& service,
    grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
    const Request& request, Response& response)
{
    grpc::ClientContext context;
    service.auth_client->authorise(context);
    const InflightCalls::ContextScope scope(service.auth_client->inflight(), context);
    return ((*service.stub).*method)(&context, request, &response);
}

void log_retry(const grpc::Status& status);
} // namespace detail

// One call with the access token; an UNAUTHENTICATED answer buys new tokens once and
// the call is tried once more. Throws rpc_error on failure.
template <typename Service, typename Request, typename Response>
Response authorised_call(
    AuthorisedStub<Service>& service,
    grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
    const Request& request)
{
    Response response;
    auto status = detail::authorised_attempt(service, method, request, response);
    if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED)
    {
        detail::log_retry(status);
        service.auth_client->refresh_tokens();
        response.Clear();
        status = detail::authorised_attempt(service, method, request, response);
    }
    if (!status.ok())
        throw rpc_error(status);
    return response;
}
} // namespace vantrel

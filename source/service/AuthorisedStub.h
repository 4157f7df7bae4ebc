#pragma once

#include "AudioService.grpc.pb.h"
#include "UserService.grpc.pb.h"
#include "service/AuthClient.h"
#include "service/RpcError.h"

#include <grpcpp/channel.h>

#include <cstdint>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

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
    {}

    // Asks the service where the audio lives and downloads it; the token cancels both.
    // Defined for AudioService only.
    FetchedAudio fetch_audio(const std::string& audio_id, std::stop_token cancel = {});
    // The audio ids, least recently played first, as the service orders them. Defined
    // for UserService only.
    std::vector<std::string> order_by_last_play(const std::vector<std::string>& audio_ids, std::stop_token cancel = {});

    std::unique_ptr<typename Service::Stub> stub;
    AuthClient* auth_client;
};

namespace detail
{
// One call with a deadline; the access token it carried is left in used_token.
template <typename Service, typename Request, typename Response>
grpc::Status authorised_attempt(AuthorisedStub<Service>& service,
                                grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                                const Request& request, Response& response, const std::stop_token& cancel,
                                std::string& used_token)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + AuthClient::call_deadline);
    used_token = service.auth_client->authorise(context);
    const InflightCalls::ContextScope scope(service.auth_client->inflight(), context);
    // Declared after the context, so it is gone before the context is.
    const std::stop_callback cancel_call(cancel, [&context] { context.TryCancel(); });
    return ((*service.stub).*method)(&context, request, &response);
}

void log_retry(const grpc::Status& status);
} // namespace detail

// One call with the access token; an UNAUTHENTICATED answer buys new tokens once and
// the call is tried once more. Throws rpc_error on failure; the token cancels the call.
template <typename Service, typename Request, typename Response>
Response authorised_call(AuthorisedStub<Service>& service,
                         grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                         const Request& request, const std::stop_token& cancel = {})
{
    Response response;
    std::string used_token;
    auto status = detail::authorised_attempt(service, method, request, response, cancel, used_token);
    if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED)
    {
        detail::log_retry(status);
        service.auth_client->refresh_tokens(used_token);
        response.Clear();
        status = detail::authorised_attempt(service, method, request, response, cancel, used_token);
    }
    if (!status.ok())
        throw rpc_error(status);
    return response;
}

template <>
FetchedAudio AuthorisedStub<AudioService>::fetch_audio(const std::string& audio_id, std::stop_token cancel);
template <>
std::vector<std::string> AuthorisedStub<UserService>::order_by_last_play(const std::vector<std::string>& audio_ids,
                                                                         std::stop_token cancel);
} // namespace vantrel

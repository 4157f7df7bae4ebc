#pragma once

#include "AuthService.grpc.pb.h"
#include "service/InflightCalls.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <memory>
#include <mutex>
#include <string>

namespace vantrel
{
using org::mivo::vantrel::AuthService;
using ServiceTokens = org::mivo::vantrel::Tokens;

// The user's access and refresh tokens, their cache file, and their renewal.
class AuthClient
{
public:
    explicit AuthClient(std::shared_ptr<grpc::Channel> channel);
    AuthClient(const AuthClient&) = delete;
    AuthClient& operator=(const AuthClient&) = delete;

    // Reads the cache file when there is one.
    void load_cached_tokens();
    // Adds the bearer credential to a call.
    void authorise(grpc::ClientContext& context);
    // Buys a new pair with the refresh token; throws rpc_error when refused.
    void refresh_tokens();
    // Replaces the pair, and caches it unless the access token is empty.
    void update_tokens(const std::string& access_token, const std::string& refresh_token);

    ServiceTokens current_tokens() const;
    InflightCalls& inflight() { return inflight_calls; }

    AuthService::Stub stub;

private:
    ServiceTokens tokens;
    mutable std::mutex tokens_mutex;
    InflightCalls inflight_calls;
};
} // namespace vantrel

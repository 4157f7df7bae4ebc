#pragma once

#include "AuthService.grpc.pb.h"
#include "base/Mutex.h"
#include "service/InflightCalls.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace vantrel
{
using org::mivo::vantrel::AuthService;
using ServiceTokens = org::mivo::vantrel::Tokens;

// A token a call's header can carry: visible ASCII only. gRPC ends the process on a call
// whose header holds anything else.
bool is_bearer_safe(const std::string& token);

// The user's access and refresh tokens, their cache file, and their renewal.
class AuthClient
{
public:
    explicit AuthClient(std::shared_ptr<grpc::Channel> channel);
    AuthClient(const AuthClient&) = delete;
    AuthClient& operator=(const AuthClient&) = delete;

    // Reads the cache file when there is one.
    void load_cached_tokens();
    // Adds the bearer credential to a call; returns the access token it carries.
    std::string authorise(grpc::ClientContext& context);
    // Buys a new pair with the refresh token; throws rpc_error when refused. One refresh
    // runs at a time: a caller whose rejected access token was replaced while it waited
    // uses the new pair. A refused refresh falls back on a pair that another instance
    // wrote to the cache file meanwhile.
    void refresh_tokens(const std::string& rejected_access_token);
    void refresh_tokens();
    // Replaces the pair, and caches it unless the access token is empty. Throws
    // std::invalid_argument, keeping the pair in use, when a token holds a character a
    // call's header cannot carry.
    void update_tokens(const std::string& access_token, const std::string& refresh_token);

    ServiceTokens current_tokens() const;
    InflightCalls& inflight() { return inflight_calls; }

    AuthService::Stub stub;

    // Every service call ends by then at the latest.
    static constexpr auto call_deadline = std::chrono::seconds(15);

private:
    // Takes the cache file's pair when it differs from the one in use; true if taken.
    bool adopt_cached_tokens();

    Mutex refresh_mutex;
    mutable Mutex tokens_mutex;
    ServiceTokens tokens VANTREL_GUARDED_BY(tokens_mutex);
    InflightCalls inflight_calls;
};
} // namespace vantrel

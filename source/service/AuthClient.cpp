/*
 * Keeps the token pair in memory and in a cache file, and renews it through the service.
 * refresh_mutex is taken before tokens_mutex, and tokens_mutex is released during the network
 * call, so authorise is not held up by a running refresh. A renewed pair goes through
 * update_tokens, which checks it, stores it and then writes the file.
 */
#include "service/AuthClient.h"

#include "base/AtomicFileWrite.h"
#include "base/DataFolder.h"
#include "base/Log.h"
#include "service/RpcError.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ios>
#include <stdexcept>

namespace vantrel
{
// An empty token passes, so a caller that needs one must test for that itself. Bytes above 0x7f
// fail whether char is signed or not.
bool is_bearer_safe(const std::string& token)
{
    return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

AuthClient::AuthClient(std::shared_ptr<grpc::Channel> channel) : stub(std::move(channel)) {}

void AuthClient::load_cached_tokens()
{
    const auto path = auth_file_path();
    if (!std::filesystem::exists(path))
        return;
    log_line("Loading cached tokens");
    std::ifstream in(path, std::ios::binary);
    const MutexLock lock(tokens_mutex);
    tokens.Clear();
    // An unreadable or damaged file leaves the user signed out; the page signs in again.
    if (!tokens.ParseFromIstream(&in) || !is_bearer_safe(tokens.access_token())
        || !is_bearer_safe(tokens.refresh_token()))
        tokens.Clear();
}

std::string AuthClient::authorise(grpc::ClientContext& context)
{
    // The copy keeps the header and the returned token the same even if another thread replaces
    // the pair meanwhile; the caller can later name exactly this token as rejected.
    std::string access_token;
    {
        const MutexLock lock(tokens_mutex);
        access_token = tokens.access_token();
    }
    context.AddMetadata("authorization", "Bearer " + access_token);
    return access_token;
}

void AuthClient::refresh_tokens()
{
    refresh_tokens(current_tokens().access_token());
}

void AuthClient::refresh_tokens(const std::string& rejected_access_token)
{
    // Held until the new pair is stored. If two calls are rejected with token A, the first buys B;
    // the second then finds B in place of A and returns without spending the refresh token.
    const MutexLock one_at_a_time(refresh_mutex);
    org::mivo::vantrel::RefreshTokensRequest request;
    {
        const MutexLock lock(tokens_mutex);
        if (tokens.access_token() != rejected_access_token)
            return; // refreshed by the caller before us
        request.set_refresh_token(tokens.refresh_token());
    }
    log_line("Refreshing tokens, using refresh token: ");
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + call_deadline);
    ServiceTokens answer;
    grpc::Status status;
    {
        // Registered so that cancel_all can end the call; once closing has begun, this throws
        // calls_cancelled and no request is sent.
        const InflightCalls::ContextScope scope(inflight_calls, context);
        status = stub.refresh(&context, request, &answer);
    }
    if (!status.ok())
    {
        // Any failed status comes here, a timeout included, so the cache file is tried before the
        // error reaches the caller.
        if (adopt_cached_tokens())
            return;
        throw rpc_error(status);
    }
    log_line("Obtained new tokens");
    update_tokens(answer.access_token(), answer.refresh_token());
}

bool AuthClient::adopt_cached_tokens()
{
    ServiceTokens cached;
    try
    {
        std::ifstream in(auth_file_path(), std::ios::binary);
        if (!in || !cached.ParseFromIstream(&in) || cached.access_token().empty()
            || !is_bearer_safe(cached.access_token()) || !is_bearer_safe(cached.refresh_token()))
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
    const MutexLock lock(tokens_mutex);
    // The same pair has just failed to refresh; reporting it as adopted would hide that error from
    // the caller.
    if (cached.access_token() == tokens.access_token() && cached.refresh_token() == tokens.refresh_token())
        return false;
    log_line("Using the tokens another instance refreshed");
    tokens = std::move(cached);
    return true;
}

void AuthClient::update_tokens(const std::string& access_token, const std::string& refresh_token)
{
    log_line("Updating plugin tokens");
    // Both tokens are checked before either is stored, so a refusal never leaves a mixed pair.
    if (!is_bearer_safe(access_token) || !is_bearer_safe(refresh_token))
        throw std::invalid_argument("Refused tokens: a token holds characters a service call cannot carry");
    const MutexLock lock(tokens_mutex);
    tokens.set_access_token(access_token);
    tokens.set_refresh_token(refresh_token);
    if (tokens.access_token().empty())
        return;
    log_line("Caching tokens");
    try
    {
        // Written while the lock is held, so concurrent updates reach the file in the order they
        // reach memory. A failed write is only logged, and the pair in memory stays in use.
        write_file_atomically(auth_file_path(), tokens.SerializeAsString());
    }
    catch (const std::exception& error)
    {
        log_line("{}", error.what());
    }
}

ServiceTokens AuthClient::current_tokens() const
{
    const MutexLock lock(tokens_mutex);
    return tokens;
}
} // namespace vantrel

#pragma once

#include "server/AccessTokens.h"
#include "server/RateLimiter.h"
#include "server/Storage.h"

#include <chrono>
#include <optional>
#include <string>

namespace vantrel::server
{
struct TokenPair
{
    std::string access_token;
    std::string refresh_token;
};

struct SignInLimits
{
    int failures_per_account = 5;
    int failures_per_address = 20;
    std::chrono::seconds window{300};
};

enum class SignUpResult
{
    created,
    email_taken,
    bad_email,
    weak_password
};

// The outcome of a sign-in: tokens, or a refusal with its HTTP status.
struct SignInResult
{
    std::optional<TokenPair> tokens;
    int status = 200;                    // 401 or 429 when refused
    std::chrono::seconds retry_after{0}; // for 429
};

// Accounts, sessions and tokens, for both the HTTP API and the gRPC service.
class Accounts
{
public:
    Accounts(Storage& storage, const AccessTokens& tokens, SignInLimits limits);

    SignUpResult sign_up(const std::string& email, const std::string& password);
    // A wrong password and an unknown email cost the same and answer the same.
    SignInResult sign_in(const std::string& email, const std::string& password, const std::string& address);
    // A new access token beside the same refresh token, which stays valid.
    std::optional<TokenPair> refresh(const std::string& refresh_token);
    void sign_out(int64_t session_id) { storage.revoke_session(session_id); }
    // Revokes every session of the account; false when the current password is wrong.
    bool change_password(int64_t account_id, const std::string& current, const std::string& replacement);
    // A separate session for the same account, as the page hands to the plug-in.
    TokenPair new_session(int64_t account_id);

    static constexpr std::chrono::seconds refresh_idle_limit{30 * 24 * 3600};
    static bool acceptable_password(const std::string& password);
    static std::optional<std::string> normalised_email(const std::string& email);

private:
    Storage& storage;
    const AccessTokens& tokens;
    RateLimiter account_failures;
    RateLimiter address_failures;
    std::string dummy_hash; // verified against for unknown emails
};
} // namespace vantrel::server

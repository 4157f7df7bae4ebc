#pragma once

#include "domain/AccessTokens.h"
#include "domain/Passwords.h"
#include "domain/RateLimiter.h"
#include "domain/Refusal.h"
#include "domain/Storage.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::server
{
struct TokenPair
{
    std::string access_token;
    std::string refresh_token;
};

// What keeps guessing, probing and bursts slow. Callers on a loopback address are all
// one address, so for them only the per-account and the overall budgets count; an IPv6
// caller's budget is its /64's.
struct AccountLimits
{
    int failures_per_account = 5; // failed sign-ins and password checks of one account
    int failures_per_address = 20;
    int failures_overall = 1000;
    std::chrono::seconds failure_window{300};
    int sign_ups_per_address = 10;
    int sign_ups_overall = 60;
    std::chrono::seconds sign_up_window{600};
    int password_slots = 4;                            // Argon2 computations at once, 64 MiB each
    std::chrono::milliseconds password_patience{2000}; // within the stop's drain
    SessionLimits sessions;
    int plugin_sessions_per_session = 16;
};

// Accounts, sessions and tokens, for both the HTTP API and the gRPC service.
class Accounts
{
public:
    Accounts(Storage& storage, const AccessTokens& tokens, AccountLimits limits);

    // The new account's normalised email.
    Outcome<std::string> sign_up(const std::string& email, const std::string& password, const std::string& address);
    // A wrong password and an unknown email cost the same and answer the same.
    Outcome<TokenPair> sign_in(const std::string& email, const std::string& password, const std::string& address);
    // A new access token beside the same refresh token, which stays valid.
    Outcome<TokenPair> refresh(const std::string& refresh_token);
    // The one reader of bearer credentials ("Bearer <access token>"): valid only while
    // the token's session is live.
    Outcome<AccessClaims> authenticate(std::string_view authorization) const;
    void sign_out(const AccessClaims& caller) { storage.sessions().revoke(caller.session_id); }
    // Ends every session of the account and opens a new one for the caller.
    Outcome<TokenPair> change_password(const AccessClaims& caller, const std::string& current,
                                       const std::string& replacement);
    // A pair for a plug-in, tied to the caller's session; a later pair for the same client
    // replaces it.
    Outcome<TokenPair> plugin_tokens(const AccessClaims& caller, const std::string& client);
    // A new top-level session (tools and benchmarks).
    TokenPair new_session(int64_t account_id);

    static bool acceptable_password(const std::string& password);
    static std::optional<std::string> normalised_email(const std::string& email);
    static bool is_loopback(const std::string& address);

private:
    std::optional<Refusal> failure_budget_spent(const std::string& address);
    void record_failure(const std::string& address);

    Storage& storage;
    const AccessTokens& tokens;
    AccountLimits limits;
    RateLimiter account_attempts;
    RateLimiter address_failures;
    RateLimiter overall_failures;
    RateLimiter address_sign_ups;
    RateLimiter overall_sign_ups;
    PasswordWork password_work;
    std::string dummy_hash; // verified against for unknown emails
};
} // namespace vantrel::server

#pragma once

#include "domain/Clock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::server
{
// Who an access token speaks for; session_id names the refresh token it came from.
struct AccessClaims
{
    int64_t account_id = 0;
    int64_t session_id = 0;
    int64_t expires_ms = 0; // Unix time
};

// Short-lived bearer tokens signed with a key derived from the server key, so that
// checking one needs no database read: base64url(payload) "." base64url(HMAC).
class AccessTokens
{
public:
    AccessTokens(std::string_view server_key, std::chrono::milliseconds lifetime);

    std::string issue(int64_t account_id, int64_t session_id) const;
    // Empty for a malformed, forged or expired token.
    std::optional<AccessClaims> verify(std::string_view token) const;
    std::chrono::milliseconds lifetime() const { return token_lifetime; }

private:
    std::string key;
    std::chrono::milliseconds token_lifetime;
};

// A new refresh token: 256 random bits, base64url; only its hash is ever stored.
std::string new_refresh_token();
std::string refresh_token_hash(std::string_view token);

} // namespace vantrel::server

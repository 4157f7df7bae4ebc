/*
 * Issues and checks signed access tokens and makes the refresh tokens that outlive them. The
 * constructor derives the signing key once; issue() and verify() then work from that key and the
 * clock alone, so tokens stay valid across instances that share the server key. Refresh tokens
 * carry no data and are recognised only by their hash.
 */
#include "domain/AccessTokens.h"

#include "domain/Crypto.h"

#include <charconv>

namespace vantrel::server
{
namespace
{
// Accepts text only if all of it is one number that fits: "42" passes, while "", "42x" and "+42"
// fail.
bool parse_int(std::string_view text, int64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}
} // namespace

// The label separates this key from others derived from the same server key. Changing it
// invalidates every token already issued.
AccessTokens::AccessTokens(std::string_view server_key, std::chrono::milliseconds lifetime)
    : key(hmac_sha256(server_key, "vantrel access token v1")), token_lifetime(lifetime)
{}

// Account 7 and session 42 give the text "7.42.<expiry in ms>". The HMAC covers its encoded form,
// which has no dot, so verify() can split at the first one.
std::string AccessTokens::issue(int64_t account_id, int64_t session_id) const
{
    const auto expires = unix_ms_now() + token_lifetime.count();
    const auto payload =
        base64url(std::to_string(account_id) + "." + std::to_string(session_id) + "." + std::to_string(expires));
    return payload + "." + base64url(hmac_sha256(key, payload));
}

std::optional<AccessClaims> AccessTokens::verify(std::string_view token) const
{
    const auto dot = token.find('.');
    if (dot == std::string_view::npos || token.size() > 512)
        return std::nullopt;
    const auto payload = token.substr(0, dot);
    const auto signature = from_base64url(token.substr(dot + 1));
    // Checked before decoding, so the fields below are parsed only from a payload signed with this
    // key.
    if (!signature || !equal_in_constant_time(*signature, hmac_sha256(key, payload)))
        return std::nullopt;
    const auto text = from_base64url(payload);
    if (!text)
        return std::nullopt;
    const std::string_view fields(*text);
    const auto first = fields.find('.');
    // Without a first dot this search starts at npos and finds nothing, so testing second covers
    // both. For "7.42.1700" the dots are at 1 and 4, and the middle field is 4 - 1 - 1 = 2
    // characters long.
    const auto second = fields.find('.', first == std::string_view::npos ? first : first + 1);
    AccessClaims claims;
    if (second == std::string_view::npos || !parse_int(fields.substr(0, first), claims.account_id)
        || !parse_int(fields.substr(first + 1, second - first - 1), claims.session_id)
        || !parse_int(fields.substr(second + 1), claims.expires_ms))
        return std::nullopt;
    // A token is already expired in the very millisecond it names.
    if (unix_ms_now() >= claims.expires_ms)
        return std::nullopt;
    return claims;
}

std::string new_refresh_token()
{
    return base64url(random_bytes(32));
}

// A fast, unsalted hash suffices because the token is 256 random bits, and the same token must
// give the same hash for its session to be found.
std::string refresh_token_hash(std::string_view token)
{
    return sha256(token);
}
} // namespace vantrel::server

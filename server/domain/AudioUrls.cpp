/*
 * Makes and checks download links that carry their own proof, an HMAC over path and expiry, so
 * nothing is stored per link. Signing and checking share one function, which keeps their messages
 * identical.
 */
#include "domain/AudioUrls.h"

#include "domain/Clock.h"
#include "domain/Crypto.h"

#include <charconv>

namespace vantrel::server
{
AudioUrls::AudioUrls(std::string_view server_key, std::chrono::seconds lifetime)
    : key(hmac_sha256(server_key, "vantrel audio url v1")), url_lifetime(lifetime)
{}

std::string AudioUrls::path_of(const std::string& audio_id)
{
    return "/audio/" + audio_id + ".flac";
}

std::string AudioUrls::signed_url(const std::string& base, const std::string& audio_id) const
{
    const auto now = std::chrono::milliseconds(unix_ms_now());
    // Rounds down to whole seconds: 1,999 ms plus a 60 s lifetime gives 61.
    const auto expires = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now + url_lifetime).count());
    const auto path = path_of(audio_id);
    return base + path + "?expires=" + expires + "&sig=" + signature(path, expires);
}

bool AudioUrls::valid(std::string_view path, std::string_view expires, std::string_view sig) const
{
    // The expiry is parsed only once the signature has vouched for its text.
    if (!equal_in_constant_time(sig, signature(path, expires)))
        return false;
    long long at = 0;
    const auto [end, error] = std::from_chars(expires.data(), expires.data() + expires.size(), at);
    if (error != std::errc() || end != expires.data() + expires.size())
        return false;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds(unix_ms_now()));
    return now.count() < at;
}

std::string AudioUrls::signature(std::string_view path, std::string_view expires) const
{
    std::string message(path);
    // The separator fixes where the path ends, so "/a1" with "2" and "/a" with "12" sign
    // differently.
    message += '\n';
    message += expires;
    return to_hex(hmac_sha256(key, message));
}
} // namespace vantrel::server

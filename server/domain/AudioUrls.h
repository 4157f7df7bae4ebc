#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vantrel::server
{
// Download addresses of stored audio that expire: the HTTP port checks the HMAC over
// path and expiry, and needs neither a token nor a database read.
class AudioUrls
{
public:
    AudioUrls(std::string_view server_key, std::chrono::seconds lifetime);

    static std::string path_of(const std::string& audio_id);
    // "<base>/audio/<id>.flac?expires=<unix s>&sig=<hex>"
    std::string signed_url(const std::string& base, const std::string& audio_id) const;
    // True when sig is the signature of path with expires and expires is in the future.
    bool valid(std::string_view path, std::string_view expires, std::string_view sig) const;

private:
    std::string signature(std::string_view path, std::string_view expires) const;

    std::string key;
    std::chrono::seconds url_lifetime;
};
} // namespace vantrel::server

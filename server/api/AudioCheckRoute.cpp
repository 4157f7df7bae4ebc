#include "api/HttpSupport.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace vantrel::server
{
namespace
{
// Far above any link we sign (about 180 bytes), far below the header limit.
constexpr size_t max_checked_uri = 512;

struct SignedAudioUri
{
    std::string_view path, expires, sig;
};

bool all_of_class(std::string_view text, bool (*member)(char))
{
    return !text.empty() && std::ranges::all_of(text, member);
}

bool lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// Only the exact form we hand out: no escapes, no extra parameters, no repeats. The
// proxy serves the file from its own reading of the path, so anything it might decode
// or normalise differently from this check is refused here.
std::optional<SignedAudioUri> parse_signed_audio_uri(std::string_view uri)
{
    if (uri.size() > max_checked_uri)
        return std::nullopt;
    const auto question = uri.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    SignedAudioUri parsed;
    parsed.path = uri.substr(0, question);
    constexpr std::string_view prefix = "/audio/", suffix = ".flac";
    if (parsed.path.size() != prefix.size() + 64 + suffix.size() || !parsed.path.starts_with(prefix)
        || !parsed.path.ends_with(suffix) || !AudioStore::valid_id(parsed.path.substr(prefix.size(), 64)))
        return std::nullopt;

    const auto query = uri.substr(question + 1);
    const auto amp = query.find('&');
    if (amp == std::string_view::npos || query.find('&', amp + 1) != std::string_view::npos)
        return std::nullopt;
    bool seen_expires = false, seen_sig = false;
    for (const auto pair : {query.substr(0, amp), query.substr(amp + 1)})
    {
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const auto name = pair.substr(0, equals), value = pair.substr(equals + 1);
        if (name == "expires" && !seen_expires && value.size() <= 19 && all_of_class(value, digit))
        {
            seen_expires = true;
            parsed.expires = value;
        }
        else if (name == "sig" && !seen_sig && value.size() == 64 && all_of_class(value, lower_hex))
        {
            seen_sig = true;
            parsed.sig = value;
        }
        else
            return std::nullopt;
    }
    return parsed;
}
} // namespace

// For a proxy that serves the audio files itself (nginx auth_request): it names the
// request it holds in X-Original-URI, raw, and serves the file only on 204. Signature
// and expiry alone decide, as on /audio/ here; no database read.
void add_audio_check_route(HttpRouter& router, ServiceContext& context)
{
    router.on("GET", "/audio-check", [&context](const HttpRequest& request, HttpResponse& response) {
        const auto named = std::ranges::count_if(
            request.headers, [](const auto& header) { return lowered(header.first) == "x-original-uri"; });
        const auto uri = request.get_header_value("X-Original-URI"); // the parse points into it
        const auto parsed = named == 1 ? parse_signed_audio_uri(uri) : std::nullopt;
        if (!parsed || !context.audio_urls.valid(parsed->path, parsed->expires, parsed->sig))
            return send_error(response, 403, "the link is invalid or has expired");
        response.status = 204;
        response.set_header("Cache-Control", "no-store");
    });
}
} // namespace vantrel::server

#include "api/HttpSupport.h"
#include "api/SignedAudioUri.h"

#include <algorithm>

namespace vantrel::server
{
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
            return send_refusal(response, {Refusal::Kind::forbidden, "the link is invalid or has expired"});
        response.status = 204;
        response.set_header("Cache-Control", "no-store");
    });
}
} // namespace vantrel::server

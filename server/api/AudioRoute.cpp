#include "api/HttpSupport.h"
#include "api/SignedAudioUri.h"

namespace vantrel::server
{
void add_audio_route(HttpRouter& router, ServiceContext& context)
{
    router.on("GET", R"(/audio/([0-9a-f]{64})\.flac)", [&context](const HttpRequest& request, HttpResponse& response) {
        // The same exact form the check for a proxy takes, so that one link is good or not
        // whichever way it is served.
        const auto parsed = parse_signed_audio_uri(request.target);
        if (!parsed || !context.audio_urls.valid(parsed->path, parsed->expires, parsed->sig))
            return send_refusal(response, {Refusal::Kind::forbidden, "the link is invalid or has expired"});
        const auto path = context.audio_store.path_of(request.matches[1].str());
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            return send_refusal(response, {Refusal::Kind::not_found, "no such audio"});
        response.set_header("Cache-Control", "private, max-age=600");
        send_file(request, response, path, "audio/flac");
    });
}
} // namespace vantrel::server

/*
 * Serves a stored audio file to a caller whose link carries a valid signature and expiry, with no
 * bearer token asked.
 */
#include "api/HttpSupport.h"

namespace vantrel::server
{
void add_audio_route(HttpRouter& router, ServiceContext& context)
{
    router.on("GET", R"(/audio/([0-9a-f]{64})\.flac)", [&context](const HttpRequest& request, HttpResponse& response) {
        if (!context.audio_urls.valid(request.path, request.get_param_value("expires"), request.get_param_value("sig")))
            return send_error(response, 403, "the link is invalid or has expired");
        // The route's pattern admits only 64 lower-case hex digits, so the id cannot carry a
        // separator or ".." into the path.
        const auto path = context.audio_store.path_of(request.matches[1].str());
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            return send_error(response, 404, "no such audio");
        response.set_header("Cache-Control", "private, max-age=600");
        send_file(request, response, path, "audio/flac");
    });
}
} // namespace vantrel::server

/*
 * Serves the browser application from a folder on disk and answers a health check. A request path
 * is resolved beneath the web root by file_under, typed by its extension and handed to send_file;
 * a path that yields no file gets a not_found refusal. The handlers hold the context by reference,
 * so it has to live as long as they can be called.
 */
#include "api/HttpSupport.h"

#include <algorithm>
#include <map>

namespace vantrel::server
{
namespace
{
std::string content_type(const std::filesystem::path& file)
{
    static const std::map<std::string, std::string> types{{".html", "text/html; charset=utf-8"},
                                                          {".js", "text/javascript; charset=utf-8"},
                                                          {".mjs", "text/javascript; charset=utf-8"},
                                                          {".css", "text/css; charset=utf-8"},
                                                          {".json", "application/json"},
                                                          {".svg", "image/svg+xml"},
                                                          {".png", "image/png"},
                                                          {".jpg", "image/jpeg"},
                                                          {".ico", "image/x-icon"},
                                                          {".woff2", "font/woff2"},
                                                          {".woff", "font/woff"},
                                                          {".wasm", "application/wasm"},
                                                          {".map", "application/json"},
                                                          {".txt", "text/plain; charset=utf-8"},
                                                          {".webmanifest", "application/manifest+json"}};
    // The lookup is exact on case and sees only the last extension: app.js.map counts as .map, and
    // LOGO.PNG falls back to application/octet-stream.
    const auto found = types.find(file.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

// The file under root that a request path names; empty when it leaves root or is none.
std::optional<std::filesystem::path> file_under(const std::filesystem::path& root, const std::string& request_path)
{
    // Two dots in a row are refused anywhere, even inside a name such as a..b.js.
    if (request_path.find("..") != std::string::npos || request_path.find('\0') != std::string::npos)
        return std::nullopt;
    std::error_code error;
    const auto base = std::filesystem::canonical(root, error);
    if (error)
        return std::nullopt;
    // The leading slash goes, since joining an absolute path would replace base altogether.
    // Symbolic links are resolved here, so a link is judged by where it points.
    const auto file = std::filesystem::weakly_canonical(base / request_path.substr(1), error);
    // Compared component by component: with base /srv/web, the file /srv/web-old/a.js differs at
    // web-old, where a plain string prefix would match.
    const auto [root_end, unused] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (error || root_end != base.end() || !std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}
} // namespace

void add_web_app_routes(HttpRouter& router, ServiceContext& context)
{
    // A balancer takes an instance whose database does not answer out of its rotation;
    // the check itself answers within the limit whatever the database does.
    router.on("GET", "/healthz", [&context](const HttpRequest&, HttpResponse& response) {
        if (!context.storage.answers(std::chrono::seconds(2)))
            return send_json(response, 503,
                             {{"status", "unavailable"}, {"error", "the database does not answer in time"}});
        send_json(response, 200, {{"status", "ok"}});
    });

    router.on("GET", "/.*", [&context](const HttpRequest& request, HttpResponse& response) {
        if (request.path.starts_with("/api/") || context.web_root.empty())
            return send_refusal(response, {Refusal::Kind::not_found, "not found"});
        // The single-page application routes /connect itself.
        const bool page = request.path == "/" || request.path == "/connect";
        // The type comes from the resolved file, not the request, so /connect, which has no
        // extension, is still sent as text/html.
        const auto file = file_under(context.web_root, page ? "/index.html" : request.path);
        if (!file)
            return send_refusal(response, {Refusal::Kind::not_found, "not found"});
        // no-cache makes a browser check the page again before reusing it, while other files may
        // be reused for 300 seconds.
        response.set_header("Cache-Control", page ? "no-cache" : "public, max-age=300");
        send_file(request, response, *file, content_type(*file));
    });
}
} // namespace vantrel::server

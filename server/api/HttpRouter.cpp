/*
 * Runs the first route, in order of registration, whose method and whole-path pattern fit, so the
 * order decides between overlapping patterns.
 */
#include "api/HttpRouter.h"

namespace vantrel::server
{
void HttpRouter::on(std::string method, const std::string& pattern, Handler handler)
{
    routes.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

bool HttpRouter::route(HttpRequest& request, HttpResponse& response) const
{
    const auto& method = request.method == "HEAD" ? std::string("GET") : request.method;
    for (const auto& candidate : routes)
        if (candidate.method == method && std::regex_match(request.path, request.matches, candidate.pattern))
        {
            // request.matches holds iterators into request.path, so the path must stay unchanged
            // while the handler reads its captures.
            candidate.handler(request, response);
            return true;
        }
    return false;
}
} // namespace vantrel::server

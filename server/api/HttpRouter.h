#pragma once

#include "api/HttpMessage.h"

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace vantrel::server
{
// Routes by method and a pattern over the whole decoded path; HEAD uses the GET routes.
class HttpRouter
{
public:
    using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

    void on(std::string method, const std::string& pattern, Handler handler);
    // False when no route takes the request.
    bool route(HttpRequest& request, HttpResponse& response) const;

private:
    struct Route
    {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::vector<Route> routes;
};
} // namespace vantrel::server

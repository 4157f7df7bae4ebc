#pragma once

#include "api/HttpListener.h"
#include "api/HttpRouter.h"
#include "api/ServiceContext.h"

#include <chrono>
#include <string>

namespace vantrel::server
{
// The HTTP side: JSON API, audio downloads and the web application, with one log line
// per request (method, path without its query, status, milliseconds). It answers only
// the Host values it serves (421), takes state changes only as JSON from its own pages
// (415, 403), and sends the same protective headers with every answer.
class HttpServer
{
public:
    HttpServer(ServiceContext& context, int threads, bool log_requests, HttpLimits limits = {});

    // Binds and works out the hosts and origins it serves: host:port, the loopback names
    // of the same port, and the public URL's.
    int bind(const std::string& host, int port, const std::string& public_url);
    void start() { listener.start(); }
    void stop(std::chrono::milliseconds drain) { listener.stop(drain); }
    size_t open_connections() const { return listener.open_connections(); }

private:
    void handle(HttpRequest& request, HttpResponse& response);

    ServiceContext& context;
    HttpRouter router;
    bool log_requests;
    HttpListener listener;
};
} // namespace vantrel::server

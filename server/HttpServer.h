#pragma once

#include "server/ServiceContext.h"

#include <httplib.h>

#include <memory>

namespace vantrel::server
{
// The HTTP side: JSON API, audio downloads and the web application, with one log line
// per request (method, path without its query, status, milliseconds).
std::unique_ptr<httplib::Server> make_http_server(ServiceContext& context, int threads, bool log_requests);
} // namespace vantrel::server

#pragma once

#include "support/TestCertificates.h"

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing
{
// A download host on a loopback address: HTTPS with the given identity, or plain HTTP.
class TestFileServer
{
public:
    // A port of 0 takes any free port; a taken fixed port throws std::runtime_error.
    explicit TestFileServer(const ServerIdentity* identity, const std::string& bind_host = "127.0.0.1",
                            int fixed_port = 0);
    ~TestFileServer();

    int port() const { return listening_port; }
    std::string base_url(const std::string& host = "localhost") const;

    // Serves body at path; other paths answer 404.
    void serve(const std::string& path, std::string body, int status = 200, std::string location = {});
    // Every request's path with its query string, in order.
    std::vector<std::string> requests() const;
    // The request headers of the latest request.
    httplib::Headers last_headers() const;
    // For answers that serve() cannot give: streamed, slow or encoded bodies.
    httplib::Server& raw() { return *server; }

private:
    std::unique_ptr<httplib::Server> server;
    bool tls = false;
    int listening_port = 0;
    mutable std::mutex mutex;
    std::vector<std::string> seen;
    httplib::Headers latest_headers;
    std::jthread runner;
};
} // namespace vantrel::testing

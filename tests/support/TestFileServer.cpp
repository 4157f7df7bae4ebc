/*
 * Runs an httplib server on its own thread, over TLS when an identity is given, and records what
 * clients ask for. The constructor binds the port, starts the thread and waits until the server is
 * running. The logger then fills the request list and latest headers on server threads, while the
 * accessors return copies under the same mutex.
 */
#include "support/TestFileServer.h"

#include "support/TestPki.h"

#include <stdexcept>

namespace vantrel::testing
{
TestFileServer::TestFileServer(const ServerIdentity* identity, const std::string& bind_host, int fixed_port)
    : tls(identity != nullptr)
{
    if (identity != nullptr)
    {
        const auto& pki = test_pki();
        // Live servers have different addresses, so their PEM files in the shared folder do not
        // overwrite each other.
        const auto stem = std::to_string(reinterpret_cast<uintptr_t>(this));
        const auto cert = pki.write(stem + "-cert.pem", identity->certificate_pem);
        const auto key = pki.write(stem + "-key.pem", identity->private_key_pem);
        server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    }
    else
    {
        server = std::make_unique<httplib::Server>();
    }
    server->set_logger([this](const httplib::Request& request, const httplib::Response&) {
        std::string target = request.path;
        // The query is put together again from the parsed parameters, so it may differ from the
        // raw text sent, for instance in escaping.
        if (!request.params.empty())
        {
            target += "?";
            bool first = true;
            for (const auto& [key, value] : request.params)
            {
                target += (first ? "" : "&") + key + "=" + value;
                first = false;
            }
        }
        const std::scoped_lock lock(mutex);
        seen.push_back(target);
        latest_headers = request.headers;
    });
    if (fixed_port == 0)
        listening_port = server->bind_to_any_port(bind_host);
    else
        listening_port = server->bind_to_port(bind_host, fixed_port) ? fixed_port : -1;
    // Both ways of binding report failure as -1, so one check covers them.
    if (listening_port <= 0)
        throw std::runtime_error("file server did not start");
    runner = std::jthread([this] { server->listen_after_bind(); });
    while (!server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestFileServer::~TestFileServer()
{
    // Makes listen_after_bind() return. The thread is the last member, so it is joined before the
    // server it uses is destroyed.
    server->stop();
}

std::string TestFileServer::base_url(const std::string& host) const
{
    return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(listening_port);
}

void TestFileServer::serve(const std::string& path, std::string body, int status, std::string location)
{
    // The handler keeps its own copies, so the caller's strings may go away. httplib reads path as
    // a pattern, so regular expression characters in it are special.
    server->Get(path, [body, status, location](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        if (!location.empty())
            response.set_header("Location", location);
        response.set_content(body, "audio/flac");
    });
}

std::vector<std::string> TestFileServer::requests() const
{
    const std::scoped_lock lock(mutex);
    return seen;
}

httplib::Headers TestFileServer::last_headers() const
{
    const std::scoped_lock lock(mutex);
    return latest_headers;
}
} // namespace vantrel::testing

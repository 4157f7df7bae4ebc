#pragma once

#include "domain/AccessTokens.h"
#include "domain/Accounts.h"
#include "storage/AudioStore.h"
#include "domain/AudioUrls.h"
#include "library/DemoOffer.h"
#include "api/HttpServer.h"
#include "app/LocalCa.h"
#include "api/ServiceContext.h"
#include "app/Settings.h"
#include "domain/Storage.h"
#include "storage/FileLock.h"

#include <grpcpp/server.h>

#include <memory>
#include <ostream>
#include <vector>

namespace vantrel::server
{
// The whole service: storage, keys and TLS from the data folder, the gRPC port and the
// HTTP port. Usable in-process (tests, benchmarks) as well as from main.
class Server
{
public:
    // Prepares the data folder; fills an empty library with the demo one when asked.
    Server(Settings settings, std::ostream& out);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds both ports and serves on background threads. Throws when a port is taken.
    void start();
    // Finishes the requests in flight (cutting what is still running after 2.5 s).
    void stop();

    int grpc_port() const { return bound_grpc_port; }
    int http_port() const { return bound_http_port; }
    // The HTTP connections open now.
    size_t http_connections() const;
    std::string http_base() const { return context.public_url; }
    const TlsFiles& tls() const { return tls_files; }
    ServiceContext& service() { return context; }
    Storage& storage() { return *database; }
    AudioStore& audio_store() { return store; }

private:
    Settings settings;
    std::unique_ptr<FileLock> folder_lock; // while the key and the local CA are made
    std::string server_key;
    std::unique_ptr<Storage> database;
    AudioStore store;
    AccessTokens access_tokens;
    AudioUrls audio_urls;
    Accounts accounts;
    DemoOffer demo_offer;
    PlayReports play_reports;
    ServiceContext context;
    TlsFiles tls_files;

    std::vector<std::unique_ptr<grpc::Service>> services;
    std::unique_ptr<grpc::Server> grpc_server;
    std::unique_ptr<HttpServer> http_server;
    int bound_grpc_port = 0;
    int bound_http_port = 0;
};
} // namespace vantrel::server

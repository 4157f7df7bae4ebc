#include "app/Server.h"

#include "library/DemoLibrary.h"
#include "api/GrpcServices.h"
#include "library/Importer.h"
#include "storage/PrivateFile.h"
#include "app/ServerKey.h"
#include "app/StorageChoice.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vantrel::server
{
namespace
{
// The folder is made ready first; instances starting together on one folder then make
// its key and local CA in turn, so that all of them use the one that stays on disk.
std::unique_ptr<FileLock> lock_prepared_folder(const Settings& settings)
{
    prepare_data_folder(settings.data_folder);
    return std::make_unique<FileLock>(settings.startup_lock_file());
}
} // namespace

Server::Server(Settings chosen, std::ostream& out)
    : settings(std::move(chosen)), folder_lock(lock_prepared_folder(settings)),
      server_key(load_or_create_server_key(settings.key_file())), database(open_storage(settings)),
      store(settings.audio_folder()), access_tokens(server_key, settings.access_token_lifetime),
      audio_urls(server_key, settings.audio_url_lifetime), accounts(*database, access_tokens, settings.limits),
      demo_offer(settings.demo_offer_file(), *database),
      play_reports(*database, settings.play_limits), context{*database,
                                                             accounts,
                                                             access_tokens,
                                                             audio_urls,
                                                             store,
                                                             demo_offer,
                                                             play_reports,
                                                             settings.web_root,
                                                             {},
                                                             {},
                                                             {},
                                                             {},
                                                             {}}
{
    context.trusted_proxies = TrustedProxies(settings.trusted_proxies);
    if (settings.tls_certificate.empty())
        tls_files = ensure_local_ca(settings.ca_folder());
    else
        tls_files = {{}, settings.tls_certificate, settings.tls_key};
    folder_lock.reset();
    // Instances starting together on one database make the demo library once.
    if (settings.demo_library)
        database->while_alone([&] {
            if (database->catalogue().count() != 0)
                return;
            Importer importer(*database, store);
            add_demo_library(importer, *database, out, settings.demo_offer_file());
        });
}

Server::~Server()
{
    stop();
}

void Server::start()
{
    http_server =
        std::make_unique<HttpServer>(context, settings.http_threads, settings.log_requests, settings.http_limits);
    bound_http_port = http_server->bind(settings.http_host, settings.http_port, settings.public_url);

    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({read_private_file(tls_files.key), read_file(tls_files.certificate)});
    services = make_grpc_services(context);
    grpc::ServerBuilder builder;
    builder.AddListeningPort(settings.grpc_host + ":" + std::to_string(settings.grpc_port),
                             grpc::SslServerCredentials(options), &bound_grpc_port);
    for (auto& service : services)
        builder.RegisterService(service.get());
    grpc_server = builder.BuildAndStart();
    if (grpc_server == nullptr || bound_grpc_port == 0)
        throw std::runtime_error("cannot listen on gRPC port " + std::to_string(settings.grpc_port));
    http_server->start();
}

size_t Server::http_connections() const
{
    return http_server != nullptr ? http_server->open_connections() : 0;
}

void Server::stop()
{
    // Calls still waiting on the database after 2 s are cut, so that neither side's wait
    // for its handlers depends on the database (a connect under way ends within its 2 s).
    std::promise<void> stopped;
    std::thread database_cutter([this, finished = stopped.get_future()] {
        if (finished.wait_for(std::chrono::seconds(2)) == std::future_status::timeout)
            database->abandon_calls();
    });
    // Both sides wind down at once, so the whole stop stays within the 5 s allowed.
    std::thread http_stopper([this] {
        if (http_server)
            http_server->stop(std::chrono::milliseconds(2500));
    });
    if (grpc_server)
    {
        grpc_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(3));
        grpc_server.reset();
    }
    http_stopper.join();
    stopped.set_value();
    database_cutter.join();
}
} // namespace vantrel::server

/*
 * Owns the running service: storage, keys, and the HTTP and gRPC listeners. The constructor
 * prepares files and the shared context, start binds both ports and runs the HTTP loop on its own
 * thread, and stop drains both sides. HTTP is bound before the gRPC services are made, because the
 * public URL in their context may depend on the port obtained.
 */
#include "server/Server.h"

#include "server/DemoLibrary.h"
#include "server/GrpcServices.h"
#include "server/HttpServer.h"
#include "server/Importer.h"
#include "server/PrivateFile.h"
#include "server/ServerKey.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vantrel::server
{
// Returns its argument so that the constructor can call it inside an initialiser, before the key
// file is read or written there. Existing permissions are replaced, which leaves access to the
// owner alone.
const std::filesystem::path& prepare_data_folder(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return folder;
}

Server::Server(Settings chosen, std::ostream& out)
    : settings(std::move(chosen)),
      server_key(load_or_create_server_key(prepare_data_folder(settings.data_folder) / "server.key")),
      sqlite(std::make_unique<SqliteStorage>(settings.database_file())), store(settings.audio_folder()),
      access_tokens(server_key, settings.access_token_lifetime), audio_urls(server_key, settings.audio_url_lifetime),
      accounts(*sqlite, access_tokens, settings.sign_in),
      context{*sqlite, accounts, access_tokens, audio_urls, store, {}, settings.web_root, settings.demo_offer_file()}
{
    // Without a configured certificate the server uses a local CA kept in its own folder;
    // otherwise the CA entry stays empty.
    if (settings.tls_certificate.empty())
        tls_files = ensure_local_ca(settings.ca_folder());
    else
        tls_files = {{}, settings.tls_certificate, settings.tls_key};
    // A library that already holds samples is left alone, so a restart does not add the demo
    // again.
    if (settings.demo_library && sqlite->sample_count() == 0)
    {
        Importer importer(*sqlite, store);
        add_demo_library(importer, *sqlite, out, settings.demo_offer_file());
    }
}

Server::~Server()
{
    // A second stop is harmless here: the gRPC pointer is then null and the HTTP thread no longer
    // joinable.
    stop();
}

void Server::start()
{
    http_server = make_http_server(context, settings.http_threads, settings.log_requests);
    // Port 0 lets the system choose. Both branches end in the real port or a value below 1, which
    // the next check turns into an exception.
    bound_http_port = settings.http_port == 0 ? http_server->bind_to_any_port(settings.http_host)
        : http_server->bind_to_port(settings.http_host, settings.http_port) ? settings.http_port
                                                                            : -1;
    if (bound_http_port <= 0)
        throw std::runtime_error("cannot listen on HTTP port " + std::to_string(settings.http_port));
    context.public_url = settings.public_url.empty()
        ? "http://" + settings.http_host + ":" + std::to_string(bound_http_port)
        : settings.public_url;

    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({read_private_file(tls_files.key), read_file(tls_files.certificate)});
    services = make_grpc_services(context);
    grpc::ServerBuilder builder;
    builder.AddListeningPort(settings.grpc_host + ":" + std::to_string(settings.grpc_port),
                             grpc::SslServerCredentials(options), &bound_grpc_port);
    // The builder keeps plain pointers, so the services member must hold these objects for as long
    // as the gRPC server lives.
    for (auto& service : services)
        builder.RegisterService(service.get());
    grpc_server = builder.BuildAndStart();
    // gRPC reports a failed bind through a null server or a port left at 0, not by throwing.
    if (grpc_server == nullptr || bound_grpc_port == 0)
        throw std::runtime_error("cannot listen on gRPC port " + std::to_string(settings.grpc_port));

    // httplib ignores a stop that comes before its loop runs, and then never returns: wait
    // until the loop is up (or has already ended) so a stop right after start is honoured.
    auto listen_ended = std::make_shared<std::atomic<bool>>(false);
    http_thread = std::thread([this, listen_ended] {
        http_server->listen_after_bind();
        *listen_ended = true;
    });
    while (!http_server->is_running() && !*listen_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::stop()
{
    // Both sides wind down at once, so the whole stop stays within the 5 s allowed.
    std::thread http_stopper([this] {
        // httplib cuts streamed bodies short once stopped: let the answers under way end first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // New requests still raise the count while this waits, so the 3 s deadline is what bounds
        // it.
        while (http_server && context.http_in_flight > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The pointer is null if start was never called.
        if (http_server)
            http_server->stop();
        if (http_thread.joinable())
            http_thread.join();
    });
    if (grpc_server)
    {
        // Calls still running at the deadline are cancelled; Shutdown blocks until they have
        // ended.
        grpc_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(3));
        grpc_server.reset();
    }
    // The lambda uses members of this object, so stop must not return before its thread is done.
    http_stopper.join();
}
} // namespace vantrel::server

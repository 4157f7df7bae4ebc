// vantrel-server: the online service of the plug-in, for one machine.
#include "app/ImportCommand.h"
#include "app/LocalCa.h"
#include "app/Server.h"
#include "app/Settings.h"
#include "app/StorageChoice.h"
#include "library/DecoderProcess.h"
#include "storage/FileLock.h"
#include "storage/PrivateFile.h"

#include <fmt/format.h>

#include <csignal>
#include <iostream>
#include <string_view>

#include <pthread.h>

using namespace vantrel::server;

namespace
{
int serve(const Settings& settings)
{
    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Server server(settings, std::cout);
    server.start();
    std::cout << fmt::format("gRPC (TLS) on localhost:{}\nHTTP on {} (web app origin and downloads)\n",
                             server.grpc_port(), server.http_base());
    if (!server.tls().ca_certificate.empty())
        std::cout << "CA certificate: " << server.tls().ca_certificate.string() << "\n";
    std::cout << "Data folder: " << settings.data_folder.string() << "\n";
    std::cout << "Database: " << storage_description(settings) << std::endl;

    int received = 0;
    sigwait(&stopping, &received);
    std::cout << "Stopping on signal " << received << std::endl;
    server.stop();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // The import's decoder child: no settings, no data folder, only the file on stdin.
    if (argc > 1 && std::string_view(argv[1]) == decoder_command)
        return serve_decoder(argc, argv);
    try
    {
        const auto command = parse_command_line(argc, argv);
        if (command.name == "help")
        {
            std::cout << usage_text();
            return 0;
        }
        if (command.name == "ca-path")
        {
            prepare_data_folder(command.settings.data_folder);
            const FileLock alone(command.settings.startup_lock_file());
            std::cout << ensure_local_ca(command.settings.ca_folder()).ca_certificate.string() << std::endl;
            return 0;
        }
        if (command.name == "import")
            return run_import(command, std::cout);
        return serve(command.settings);
    }
    catch (const std::invalid_argument& error)
    {
        std::cerr << "vantrel-server: " << error.what() << "\n\n" << usage_text();
        return 2;
    }
    catch (const std::exception& error)
    {
        std::cerr << "vantrel-server: " << error.what() << std::endl;
        return 1;
    }
}

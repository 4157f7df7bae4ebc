// vantrel-server: the online service of the plug-in, for one machine.
#include "app/AnalyseCommand.h"
#include "app/DescriptorLimit.h"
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
#include <unistd.h>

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
    raise_descriptor_limit();

    Server server(settings, std::cout);
    server.start();
    // Each line in one write: the request log of the network threads is already running.
    const auto say = [](const std::string& line) { std::cout << line << std::flush; };
    say(fmt::format("gRPC (TLS) on localhost:{}\nHTTP on {} (web app origin and downloads)\n", server.grpc_port(),
                    server.http_base()));
    if (!server.tls().ca_certificate.empty())
        say(fmt::format("CA certificate: {}\n", server.tls().ca_certificate.string()));
    say(fmt::format("Data folder: {}\n", settings.data_folder.string()));
    say(fmt::format("Database: {}\n", storage_description(settings)));

    int received = 0;
    sigwait(&stopping, &received);
    say(fmt::format("Stopping on signal {}\n", received));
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
            return run_import(command, std::cout, screen_of(STDOUT_FILENO));
        if (command.name == "analyse")
            return run_analyse(command, std::cout);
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

#include "app/Settings.h"

#include "api/ForwardedFor.h"
#include "library/Tags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace vantrel::server
{
namespace
{
std::filesystem::path default_web_root()
{
    const std::filesystem::path built = VANTREL_SOURCE_DIR "/web/dist";
    return std::filesystem::is_directory(built) ? built : std::filesystem::path();
}

long long number(const std::string& flag, const std::string& text, long long low, long long high)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw std::invalid_argument(fmt::format("{} needs a whole number from {} to {}", flag, low, high));
    return value;
}
} // namespace

std::filesystem::path default_data_folder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path base = xdg && *xdg ? std::filesystem::path(xdg)
        : home && *home                      ? std::filesystem::path(home) / ".local" / "share"
                                             : std::filesystem::current_path();
    return base / "Vantrel" / "server";
}

std::string usage_text()
{
    return fmt::format(R"(Usage: vantrel-server [COMMAND] [OPTIONS]

Commands:
  serve                     run the service (the default)
  import PATH...            add WAV, FLAC, AIFF and Ogg files, and folders of them,
                            to the sample library; the folders below one given are
                            tags of the files in them; Ctrl-C stops after the file
                            in hand
      --tag TAG             tag every imported sample (repeatable)
      --bpm N               import as loops at N beats per minute
  analyse                   analyse the samples an older server left unanalysed (or
                            analysed by an older analysis) from their stored audio;
                            several at once share the work on one database
      --claim-lifetime S    seconds a sample claimed by a worker that stopped stays
                            its own before another takes it (default 600)
  ca-path                   print the path of the local CA certificate (made when
                            missing); the plug-in build trusts it for the service
  help, --help              this text

Options:
  --data-dir PATH           data folder: database, audio store, server key, local CA
                            (default $XDG_DATA_HOME/Vantrel/server, now {})
  --grpc-host HOST          where gRPC listens (default localhost)
  --grpc-port N             gRPC over TLS on localhost (default 47900; 0: any free port)
  --http-host ADDRESS       where HTTP listens (default 127.0.0.1; an instance behind a
                            balancer on another machine listens where it reaches it)
  --http-port N             HTTP on 127.0.0.1: API, audio downloads, web app
                            (default 47901; 0: any free port)
  --public-url URL          base of the download URLs handed out
                            (default http://127.0.0.1:<http port>)
  --tls-cert PATH           PEM certificate chain of the gRPC port
                            (default <data dir>/ca/localhost.pem, issued by the local CA)
  --tls-key PATH            PEM private key of the gRPC port
                            (default <data dir>/ca/localhost.key)
  --web-root PATH           folder of the built web application served at /
                            (default {})
  --access-token-lifetime S seconds an access token is valid (default 900)
  --audio-url-lifetime S    seconds a download URL is valid (default 600)
  --sign-in-failures N      failed sign-ins per account in 5 minutes before 429 (default 5)
  --sign-in-address-failures N
                            failed sign-ins per address in 5 minutes before 429, not
                            counted for loopback addresses (default 20)
  --sign-ups N              sign-ups in 10 minutes, all callers together (default 60;
                            10 per address besides, not counted for loopback addresses)
  --play-reports N          play reports per account in 10 minutes before
                            RESOURCE_EXHAUSTED (default 1000)
  --database DB             sqlite:PATH, or postgresql://USER[:PASSWORD]@HOST[:PORT]/NAME
                            for a database several instances share (they need the same
                            --data-dir too: key file, local CA, audio store)
                            (default sqlite:<data dir>/vantrel.db)
  --database-connections N  PostgreSQL connections per instance (default 8)
  --trusted-proxy ADDRESS   a proxy of ours, by IP address or CIDR range (repeatable):
                            from it, the caller is the rightmost X-Forwarded-For
                            address not itself a trusted proxy; from anyone else the
                            header is ignored (default: none)
  --http-threads N          HTTP worker threads (default 32)
  --http-connections N      open HTTP connections in all (default 2048, fewer when the
                            descriptor limit leaves less room)
  --http-connections-per-address N
                            open HTTP connections from one remote address, an IPv6 one
                            by its /64; 0: no cap (default 64; loopback addresses are not
                            counted, and an instance behind a balancer on another machine
                            sees every caller with the balancer's address)
  --quiet                   no log line per HTTP request
  --no-demo                 do not synthesise the demo library into an empty library

The web application's origin is http://127.0.0.1:<http port>; it opens /connect.
)",
                       default_data_folder().string(),
                       default_web_root().empty() ? std::string("<repo>/web/dist when built; none now")
                                                  : default_web_root().string());
}

Command parse_command_line(int argc, const char* const* argv)
{
    Command command;
    auto& settings = command.settings;
    settings.data_folder = default_data_folder();
    settings.web_root = default_web_root();
    int i = 1;
    if (argc > 1 && argv[1][0] != '-')
    {
        command.name = argv[1];
        i = 2;
        if (command.name != "serve" && command.name != "import" && command.name != "analyse"
            && command.name != "ca-path" && command.name != "help")
            throw std::invalid_argument("unknown command " + command.name);
    }
    for (; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h")
            command.name = "help";
        else if (arg == "--data-dir")
            settings.data_folder = value();
        else if (arg == "--grpc-host" || arg == "--http-host")
        {
            const auto host = value();
            const bool plain =
                !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
                    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
                });
            if (!plain)
                throw std::invalid_argument(arg + " takes a host name or an IP address");
            (arg == "--grpc-host" ? settings.grpc_host : settings.http_host) = host;
        }
        else if (arg == "--grpc-port")
            settings.grpc_port = static_cast<int>(number(arg, value(), 0, 65535));
        else if (arg == "--http-port")
            settings.http_port = static_cast<int>(number(arg, value(), 0, 65535));
        else if (arg == "--public-url")
            settings.public_url = value();
        else if (arg == "--tls-cert")
            settings.tls_certificate = value();
        else if (arg == "--tls-key")
            settings.tls_key = value();
        else if (arg == "--web-root")
            settings.web_root = value();
        else if (arg == "--access-token-lifetime")
            settings.access_token_lifetime = std::chrono::seconds(number(arg, value(), 1, 86400));
        else if (arg == "--audio-url-lifetime")
            settings.audio_url_lifetime = std::chrono::seconds(number(arg, value(), 1, 86400));
        else if (arg == "--sign-in-failures")
            settings.limits.failures_per_account = static_cast<int>(number(arg, value(), 1, 1000));
        else if (arg == "--sign-in-address-failures")
            settings.limits.failures_per_address = static_cast<int>(number(arg, value(), 1, 100000));
        else if (arg == "--sign-ups")
            settings.limits.sign_ups_overall = static_cast<int>(number(arg, value(), 1, 1000000));
        else if (arg == "--play-reports")
            settings.play_limits.reports_per_account = static_cast<int>(number(arg, value(), 1, 1000000000));
        else if (arg == "--database")
        {
            settings.database = value();
            if (!settings.is_postgresql()
                && !(settings.database.starts_with("sqlite:") && settings.database.size() > 7))
                throw std::invalid_argument("--database takes sqlite:PATH or postgresql://USER@HOST:PORT/NAME");
        }
        else if (arg == "--database-connections")
            settings.database_connections = static_cast<int>(number(arg, value(), 1, 1000));
        else if (arg == "--trusted-proxy")
        {
            settings.trusted_proxies.push_back(value());
            [[maybe_unused]] const TrustedProxies checked({settings.trusted_proxies.back()});
        }
        else if (arg == "--http-threads")
            settings.http_threads = static_cast<int>(number(arg, value(), 1, 1024));
        else if (arg == "--http-connections")
            settings.http_limits.max_connections = static_cast<int>(number(arg, value(), 1, 1000000));
        else if (arg == "--http-connections-per-address")
            settings.http_limits.max_connections_per_address = static_cast<int>(number(arg, value(), 0, 1000000));
        else if (arg == "--quiet")
            settings.log_requests = false;
        else if (arg == "--no-demo")
            settings.demo_library = false;
        else if (command.name == "import" && arg == "--tag")
        {
            const auto tag = normalised_tag(value());
            if (!tag)
                throw std::invalid_argument(fmt::format(
                    "--tag takes a name of 1 to {} bytes of UTF-8 without control characters", longest_tag_bytes));
            if (std::ranges::find(command.import_tags, *tag) == command.import_tags.end())
                command.import_tags.push_back(*tag);
        }
        else if (command.name == "import" && arg == "--bpm")
            command.import_bpm = static_cast<double>(number(arg, value(), 20, 400));
        else if (command.name == "analyse" && arg == "--claim-lifetime")
            command.analyse_claim_lifetime = std::chrono::seconds(number(arg, value(), 1, 7 * 24 * 3600));
        else if (command.name == "import" && !arg.starts_with("--"))
            command.import_paths.push_back(arg);
        else
            throw std::invalid_argument("unknown option " + arg);
    }
    if (settings.tls_certificate.empty() != settings.tls_key.empty())
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    if (command.name == "import" && command.import_paths.empty())
        throw std::invalid_argument("import needs at least one file or folder");
    return command;
}
} // namespace vantrel::server

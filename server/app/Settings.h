#pragma once

#include "domain/Accounts.h"
#include "domain/PlayReports.h"
#include "api/HttpListener.h"
#include "storage/PostgresPool.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::server
{
struct Settings
{
    std::filesystem::path data_folder; // database, audio, key, local CA
    std::string grpc_host = "localhost";
    int grpc_port = 47900; // 0 takes any free port
    std::string http_host = "127.0.0.1";
    int http_port = 47901;                 // 0 takes any free port
    std::string public_url;                // base of download URLs; empty: http://<http host>:<http port>
    std::filesystem::path tls_certificate; // empty: issued by the local CA
    std::filesystem::path tls_key;
    std::filesystem::path web_root; // the built web application; empty: none
    std::chrono::milliseconds access_token_lifetime{15 * 60 * 1000};
    std::chrono::seconds audio_url_lifetime{600};
    AccountLimits limits;
    PlayLimits play_limits;
    bool demo_library = true; // synthesised when the library is empty
    int http_threads = 32;
    HttpLimits http_limits;
    bool log_requests = true; // one line per HTTP request on stdout
    // Addresses or CIDR ranges of our own proxies, whose X-Forwarded-For is believed.
    std::vector<std::string> trusted_proxies;
    // Empty or "sqlite:PATH": SQLite (in the data folder when empty);
    // "postgresql://...": a PostgreSQL database that several instances may share.
    std::string database;
    int database_connections = 8; // PostgreSQL connections per instance
    // How long a request waits for a free PostgreSQL connection before it is answered busy.
    std::chrono::milliseconds database_wait{10000};
    DatabaseTimeouts database_timeouts;

    bool is_postgresql() const { return database.starts_with("postgresql://") || database.starts_with("postgres://"); }
    std::filesystem::path database_file() const
    {
        return database.starts_with("sqlite:") ? std::filesystem::path(database.substr(7)) : data_folder / "vantrel.db";
    }
    std::filesystem::path audio_folder() const { return data_folder / "audio"; }
    std::filesystem::path key_file() const { return data_folder / "server.key"; }
    std::filesystem::path ca_folder() const { return data_folder / "ca"; }
    std::filesystem::path demo_offer_file() const { return data_folder / "demo-account.json"; }
    std::filesystem::path startup_lock_file() const { return data_folder / "startup.lock"; }
};

// The command line: "serve" (the default), "import", "analyse", "ca-path" or "help".
struct Command
{
    std::string name = "serve";
    Settings settings;
    std::vector<std::string> import_paths;
    std::vector<std::string> import_tags;
    std::optional<double> import_bpm;
    // How long an analyse worker's claim on a sample lasts unfinished before another
    // worker takes it again.
    std::chrono::milliseconds analyse_claim_lifetime{10 * 60 * 1000};
};

// Throws std::invalid_argument with a message for the user on a bad command line.
Command parse_command_line(int argc, const char* const* argv);
std::string usage_text();
std::filesystem::path default_data_folder();
} // namespace vantrel::server

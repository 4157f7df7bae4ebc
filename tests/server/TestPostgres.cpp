#include "TestPostgres.h"

#include "ChildProcess.h"

#include <pqxx/connection>
#include <pqxx/nontransaction>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace vantrel::testing
{
namespace
{
std::string read_url(const std::filesystem::path& folder)
{
    std::ifstream file(folder / "url");
    std::string url;
    std::getline(file, url);
    if (url.empty())
        throw std::runtime_error("no PostgreSQL URL in " + folder.string());
    return url;
}

void run_script(const std::string& command, const std::filesystem::path& folder)
{
    ChildProcess script({VANTREL_SOURCE_DIR "/scripts/postgres-temp", command, folder.string()});
    const int status = script.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("scripts/postgres-temp " + command + " failed: " + script.output);
}

// A server for this process alone, when no fixture started one.
struct OwnServer
{
    OwnServer()
    {
        folder = std::filesystem::temp_directory_path() / ("vantrel-postgres-" + std::to_string(::getpid()));
        run_script("start", folder);
        url = read_url(folder);
    }
    ~OwnServer()
    {
        try
        {
            run_script("stop", folder);
        }
        catch (...)
        {}
    }
    std::filesystem::path folder;
    std::string url;
};

// The maintenance URL of the test server (its "vantrel" database).
const std::string& server_url()
{
    static const std::string url = [] {
        if (const char* folder = std::getenv("VANTREL_TEST_POSTGRES"); folder && *folder)
            return read_url(folder);
        static OwnServer own;
        return own.url;
    }();
    return url;
}

std::string with_database(const std::string& url, const std::string& name)
{
    return url.substr(0, url.rfind('/') + 1) + name;
}

void on_server(const std::string& sql)
{
    pqxx::connection connection(server_url());
    pqxx::nontransaction(connection).exec(sql);
}
} // namespace

TestDatabase::TestDatabase()
{
    static std::atomic<int> made{0};
    name = "test_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
    on_server("CREATE DATABASE " + name);
    database_url = with_database(server_url(), name);
}

TestDatabase::~TestDatabase()
{
    try
    {
        on_server("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }
    catch (...)
    {}
}

void TestDatabase::execute(const std::string& sql) const
{
    pqxx::connection connection(database_url);
    pqxx::nontransaction(connection).exec(sql);
}

void TestDatabase::drop_connections() const
{
    on_server("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'");
}

std::string unreachable_postgres_url()
{
    // Port 1 on loopback: nothing listens there without root's own doing.
    return "postgresql://vantrel:secret-password@127.0.0.1:1/vantrel";
}
} // namespace vantrel::testing

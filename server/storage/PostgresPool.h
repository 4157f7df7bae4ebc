#pragma once

#include <pqxx/connection>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::server
{
// At most `size` connections to one PostgreSQL database, made as needed. Work that finds
// its connection broken runs again once on a new one, so a restarted or failed-over
// database fails only the calls that were using it when it went.
class PostgresPool
{
public:
    // Connects once at once: an unreachable database is an error here, not at first use.
    PostgresPool(std::string url, int size, std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Runs work on a connection of its own. Throws StorageBusy when none is free within
    // the patience, and whatever work throws.
    void with(const std::function<void(pqxx::connection&)>& work);

    // The URL with any password replaced, for messages.
    static std::string redacted(const std::string& url);
    // postgresql:// or postgres:// with a connect timeout added when none is given.
    static std::string connection_string(const std::string& url);

private:
    std::unique_ptr<pqxx::connection> connect() const;
    std::unique_ptr<pqxx::connection> take();
    void give_back(std::unique_ptr<pqxx::connection> connection);
    void forget_idle();

    std::string url;
    int size;
    std::chrono::milliseconds patience;
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<pqxx::connection>> idle;
    int open = 0; // idle ones and those in use
};
} // namespace vantrel::server

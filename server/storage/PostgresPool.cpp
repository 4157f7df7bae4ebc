#include "storage/PostgresPool.h"

#include "domain/Refusal.h"

#include <pqxx/except>
#include <pqxx/nontransaction>

#include <stdexcept>

namespace vantrel::server
{
std::string PostgresPool::redacted(const std::string& url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto at = url.find('@', scheme + 3);
    const auto colon = url.find(':', scheme + 3);
    if (at == std::string::npos || colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string PostgresPool::connection_string(const std::string& url)
{
    if (!url.starts_with("postgresql://") && !url.starts_with("postgres://"))
        throw std::invalid_argument("a PostgreSQL database URL starts with postgresql://");
    if (url.find("connect_timeout=") != std::string::npos)
        return url;
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=5";
}

PostgresPool::PostgresPool(std::string database_url, int connections, std::chrono::milliseconds wait)
    : url(connection_string(database_url)), size(connections), patience(wait)
{
    if (size < 1)
        throw std::invalid_argument("the database pool needs at least one connection");
    idle.push_back(connect());
    open = 1;
}

std::unique_ptr<pqxx::connection> PostgresPool::connect() const
{
    std::unique_ptr<pqxx::connection> connection;
    try
    {
        connection = std::make_unique<pqxx::connection>(url);
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("cannot reach the database at " + redacted(url) + ": " + error.what());
    }
    // Every query of the service is short. A plan the planner misjudges as long would
    // start parallel workers or JIT compilation, each costing more than the query (tens
    // of milliseconds on two cores); on this connection it never does.
    pqxx::nontransaction(*connection).exec("SET jit = off; SET max_parallel_workers_per_gather = 0");
    return connection;
}

std::unique_ptr<pqxx::connection> PostgresPool::take()
{
    std::unique_lock lock(mutex);
    if (!returned.wait_for(lock, patience, [this] { return !idle.empty() || open < size; }))
        throw StorageBusy("no database connection came free in time");
    if (!idle.empty())
    {
        auto connection = std::move(idle.back());
        idle.pop_back();
        return connection;
    }
    ++open;
    lock.unlock();
    try
    {
        return connect();
    }
    catch (...)
    {
        give_back(nullptr);
        throw;
    }
}

// Null (or a closed connection) gives back the place, for a new connection later.
void PostgresPool::give_back(std::unique_ptr<pqxx::connection> connection)
{
    {
        const std::scoped_lock lock(mutex);
        if (connection && connection->is_open())
            idle.push_back(std::move(connection));
        else
            --open;
    }
    returned.notify_one();
}

void PostgresPool::forget_idle()
{
    const std::scoped_lock lock(mutex);
    open -= static_cast<int>(idle.size());
    idle.clear();
}

// A broken connection has committed nothing (a commit cut off throws in_doubt_error
// instead), so the work runs once more on a new connection. The idle ones went with the
// same server, most likely, and are dropped too.
void PostgresPool::with(const std::function<void(pqxx::connection&)>& work)
{
    for (int attempt = 0;; ++attempt)
    {
        auto connection = take();
        try
        {
            work(*connection);
        }
        catch (const pqxx::broken_connection&)
        {
            give_back(nullptr);
            forget_idle();
            if (attempt == 0)
                continue;
            throw;
        }
        catch (...)
        {
            give_back(std::move(connection));
            throw;
        }
        give_back(std::move(connection));
        return;
    }
}
} // namespace vantrel::server

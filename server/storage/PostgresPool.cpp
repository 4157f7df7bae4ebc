#include "storage/PostgresPool.h"

#include "domain/Refusal.h"

#include <pqxx/except>
#include <pqxx/nontransaction>

#include <fmt/format.h>

#include <sys/socket.h>

#include <stdexcept>
#include <utility>

namespace vantrel::server
{
std::string PostgresPool::redacted(const std::string& url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto at = url.find('@', scheme + 3);
    const auto colon = url.find(':', scheme + 3);
    // A colon after the @ belongs to the port, so there is no password to hide; u:p@host becomes
    // u:***@host.
    if (at == std::string::npos || colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string PostgresPool::connection_string(const std::string& url)
{
    if (!url.starts_with("postgresql://") && !url.starts_with("postgres://"))
        throw std::invalid_argument("a PostgreSQL database URL starts with postgresql://");
    // A vanished peer (a machine gone, a cable cut) is noticed within 25 s on an idle
    // connection and within 10 s of data left unacknowledged on a busy one, where the
    // kernel's defaults take two hours and some fifteen minutes. Two seconds to connect
    // keeps a stop within its bound; a reachable database connects in milliseconds.
    constexpr std::pair<const char*, const char*> defaults[] = {
        {"connect_timeout", "2"},     {"keepalives", "1"},       {"keepalives_idle", "10"},
        {"keepalives_interval", "5"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "10000"},
    };
    auto result = url;
    for (const auto& [name, value] : defaults)
        if (url.find(std::string(name) + "=") == std::string::npos)
            result += std::string(result.find('?') == std::string::npos ? "?" : "&") + name + "=" + value;
    return result;
}

PostgresPool::PostgresPool(std::string database_url, int connections, std::chrono::milliseconds wait,
                           DatabaseTimeouts limits)
    : url(connection_string(database_url)), size(connections), patience(wait), timeouts(limits)
{
    if (size < 1)
        throw std::invalid_argument("the database pool needs at least one connection");
    // Watching already: the first connection's set-up is a call like any other.
    watchdog = std::thread([this] { watch(); });
    try
    {
        idle.push_back(connect());
    }
    catch (...)
    {
        stop_watching();
        throw;
    }
    open = 1;
}

PostgresPool::~PostgresPool()
{
    stop_watching();
}

void PostgresPool::stop_watching()
{
    {
        const std::scoped_lock lock(mutex);
        ending = true;
    }
    calls_changed.notify_all();
    watchdog.join();
}

std::unique_ptr<pqxx::connection> PostgresPool::connect()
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
    // Queries, so under the call limit: the database may stall right after the handshake.
    const auto call = begin_call(*connection, timeouts.call);
    try
    {
        pqxx::nontransaction(*connection).exec("SET jit = off; SET max_parallel_workers_per_gather = 0");
        set_timeouts(*connection, true);
    }
    catch (...)
    {
        if (end_call(call))
            throw StorageBusy("the database did not answer in time");
        throw;
    }
    if (end_call(call))
        throw StorageBusy("the database did not answer in time");
    return connection;
}

void PostgresPool::set_timeouts(pqxx::connection& connection, bool bounded) const
{
    const auto value = [bounded](std::chrono::milliseconds limit) { return bounded ? limit.count() : 0; };
    pqxx::nontransaction(connection)
        .exec(fmt::format("SET statement_timeout = {}; SET lock_timeout = {}; "
                          "SET idle_in_transaction_session_timeout = {}",
                          value(timeouts.statement), value(timeouts.lock), value(timeouts.idle_in_transaction)));
}

std::unique_ptr<pqxx::connection> PostgresPool::take(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex);
    if (!returned.wait_for(lock, wait, [this] { return abandoned || !idle.empty() || open < size; }))
        throw StorageBusy("no database connection came free in time");
    if (abandoned)
        throw StorageBusy("the service is stopping");
    if (!idle.empty())
    {
        auto connection = std::move(idle.back());
        idle.pop_back();
        return connection;
    }
    ++open;
    lock.unlock();
    // A database that cannot be reached now may be back in a moment (a restart, a
    // failover): busy, not a fault.
    try
    {
        return connect();
    }
    catch (const std::exception& error)
    {
        give_back(nullptr);
        throw StorageBusy(error.what());
    }
}

// Null (or a closed connection) gives back the place, for a new connection later.
void PostgresPool::give_back(std::unique_ptr<pqxx::connection> connection)
{
    {
        const std::scoped_lock lock(mutex);
        if (connection && connection->is_open() && !abandoned)
            idle.push_back(std::move(connection));
        else
            --open;
    }
    returned.notify_one();
}

void PostgresPool::forget_idle()
{
    const std::scoped_lock lock(mutex);
    // Lent connections stay in the count until their users give them back.
    open -= static_cast<int>(idle.size());
    idle.clear();
}

std::list<PostgresPool::Call>::iterator PostgresPool::begin_call(pqxx::connection& connection,
                                                                 std::chrono::milliseconds limit)
{
    std::list<Call>::iterator call;
    {
        const std::scoped_lock lock(mutex);
        call = calls.insert(calls.end(), {&connection, std::chrono::steady_clock::now() + limit});
        if (abandoned)
        {
            ::shutdown(connection.sock(), SHUT_RDWR);
            call->cut = true;
        }
    }
    calls_changed.notify_all();
    return call;
}

// Whether the watchdog cut the call's connection.
bool PostgresPool::end_call(std::list<Call>::iterator call)
{
    const std::scoped_lock lock(mutex);
    const bool cut = call->cut;
    calls.erase(call);
    return cut;
}

// The socket is shut, not closed: libpq, blocked on it in another thread, sees the
// connection end and throws, and the descriptor stays its own to close.
void PostgresPool::watch()
{
    std::unique_lock lock(mutex);
    while (!ending)
    {
        auto next = std::chrono::steady_clock::time_point::max();
        const auto now = std::chrono::steady_clock::now();
        for (auto& call : calls)
        {
            if (call.cut)
                continue;
            if (call.deadline <= now)
            {
                ::shutdown(call.connection->sock(), SHUT_RDWR);
                call.cut = true;
            }
            else
                next = std::min(next, call.deadline);
        }
        if (next == std::chrono::steady_clock::time_point::max())
            calls_changed.wait(lock);
        else
            calls_changed.wait_until(lock, next);
    }
}

void PostgresPool::abandon()
{
    {
        const std::scoped_lock lock(mutex);
        abandoned = true;
        for (auto& call : calls)
            if (!std::exchange(call.cut, true))
                ::shutdown(call.connection->sock(), SHUT_RDWR);
        open -= static_cast<int>(idle.size());
        idle.clear();
    }
    returned.notify_all();
}

void PostgresPool::with(const std::function<void(pqxx::connection&)>& work)
{
    run(work, patience, timeouts.call);
}

bool PostgresPool::answers(std::chrono::milliseconds limit)
{
    try
    {
        run([](pqxx::connection& connection) { pqxx::nontransaction(connection).exec("SELECT 1"); }, limit, limit);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Any failure drops the connection: it must not go back with the timeouts off.
void PostgresPool::with_unhurried(const std::function<void(pqxx::connection&)>& work)
{
    auto connection = take(patience);
    try
    {
        set_timeouts(*connection, false);
        work(*connection);
        set_timeouts(*connection, true);
    }
    catch (...)
    {
        give_back(nullptr);
        throw;
    }
    give_back(std::move(connection));
}

// A broken connection has committed nothing (a commit cut off throws in_doubt_error
// instead), so the work runs once more on a new connection. The idle ones went with the
// same server, most likely, and are dropped too. A call the database left without an
// answer too long, or cancelled for its timeouts, is answered busy and not run again:
// the database is what is slow.
void PostgresPool::run(const std::function<void(pqxx::connection&)>& work, std::chrono::milliseconds wait,
                       std::chrono::milliseconds limit)
{
    const StorageBusy stalled("the database did not answer in time");
    for (int attempt = 0;; ++attempt)
    {
        auto connection = take(wait);
        const auto call = begin_call(*connection, limit);
        try
        {
            work(*connection);
        }
        catch (const pqxx::broken_connection&)
        {
            const bool cut = end_call(call);
            give_back(nullptr);
            forget_idle();
            if (cut)
                throw stalled;
            if (attempt == 0)
                continue;
            throw;
        }
        catch (const pqxx::sql_error& error)
        {
            const bool cut = end_call(call);
            give_back(cut ? nullptr : std::move(connection));
            // 57014: cancelled by statement_timeout; 55P03: lock_timeout.
            if (cut || error.sqlstate() == "57014" || error.sqlstate() == "55P03")
                throw stalled;
            throw;
        }
        catch (...)
        {
            const bool cut = end_call(call);
            give_back(cut ? nullptr : std::move(connection));
            if (cut)
                throw stalled;
            throw;
        }
        const bool cut = end_call(call);
        give_back(cut ? nullptr : std::move(connection));
        return;
    }
}
} // namespace vantrel::server

#pragma once

#include <pqxx/connection>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::server
{
// How long the database may keep a caller of an interactive service waiting. Every query
// of ours takes milliseconds; a slower one is a database in trouble, and a request
// answered busy is better than a request, its worker and its connection held.
struct DatabaseTimeouts
{
    // Set on the server (statement_timeout, lock_timeout): a query or a wait for a row
    // or advisory lock that takes longer is cancelled there.
    std::chrono::milliseconds statement{5000};
    std::chrono::milliseconds lock{2000};
    // A transaction left open by an instance that froze is ended by the server, and its
    // locks (a rate-limit key) with it.
    std::chrono::milliseconds idle_in_transaction{10000};
    // Held by us: past it the call's socket is cut. Only this beats a database that
    // stops answering without closing (the server never sees the query, so its own
    // timeouts never start; keepalives and tcp_user_timeout see a live peer).
    std::chrono::milliseconds call{7000};
};

// At most `size` connections to one PostgreSQL database, made as needed. Work that finds
// its connection broken runs again once on a new one, so a restarted or failed-over
// database fails only the calls that were using it when it went.
class PostgresPool
{
public:
    // Connects once at once: an unreachable database is an error here, not at first use.
    PostgresPool(std::string url, int size, std::chrono::milliseconds patience = std::chrono::seconds(10),
                 DatabaseTimeouts timeouts = {});
    ~PostgresPool();
    PostgresPool(const PostgresPool&) = delete;
    PostgresPool& operator=(const PostgresPool&) = delete;

    // Runs work on a connection of its own. Throws StorageBusy when none is free within
    // the patience or the database does not answer within the timeouts, and whatever
    // work throws.
    void with(const std::function<void(pqxx::connection&)>& work);
    // The same without any timeout, for work that may rightly take long (schema steps).
    void with_unhurried(const std::function<void(pqxx::connection&)>& work);
    // Whether the database answers a trivial query within `limit`, waiting for a
    // connection no longer than that either.
    bool answers(std::chrono::milliseconds limit);
    // Cuts the calls under way and refuses every later one at once: the service is
    // stopping and must not wait for the database.
    void abandon();

    // The URL with any password replaced, for messages.
    static std::string redacted(const std::string& url);
    // postgresql:// or postgres:// with a connect timeout and TCP keepalives added where
    // none are given.
    static std::string connection_string(const std::string& url);

private:
    struct Call
    {
        pqxx::connection* connection;
        std::chrono::steady_clock::time_point deadline;
        bool cut = false;
    };

    std::unique_ptr<pqxx::connection> connect();
    void set_timeouts(pqxx::connection& connection, bool bounded) const;
    std::unique_ptr<pqxx::connection> take(std::chrono::milliseconds wait);
    void give_back(std::unique_ptr<pqxx::connection> connection);
    void forget_idle();
    void run(const std::function<void(pqxx::connection&)>& work, std::chrono::milliseconds wait,
             std::chrono::milliseconds limit);
    std::list<Call>::iterator begin_call(pqxx::connection& connection, std::chrono::milliseconds limit);
    bool end_call(std::list<Call>::iterator call);
    void watch();
    void stop_watching();

    std::string url;
    int size;
    std::chrono::milliseconds patience;
    DatabaseTimeouts timeouts;
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<pqxx::connection>> idle;
    int open = 0; // idle ones and those in use
    std::list<Call> calls;
    std::condition_variable calls_changed;
    bool abandoned = false;
    bool ending = false;
    std::thread watchdog; // cuts the calls past their deadline
};
} // namespace vantrel::server

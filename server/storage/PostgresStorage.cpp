#include "storage/PostgresStorage.h"

#include "storage/PostgresMigrations.h"

#include <pqxx/nontransaction>

namespace vantrel::server
{
namespace
{
// The start-up lock (two-number form: apart from the one-number keys of rate limits).
constexpr const char* lock_alone = "SELECT pg_advisory_lock(1986098804, 1)";
constexpr const char* unlock_alone = "SELECT pg_advisory_unlock(1986098804, 1)";

// Work under the start-up lock; closing the connection would also end it, should the
// unlock itself fail.
void holding_startup_lock(pqxx::connection& connection, const std::function<void()>& work)
{
    // This session lock lasts over the transactions that work opens. The temporary nontransaction
    // ends with the statement, since a connection allows one transaction object at a time.
    pqxx::nontransaction(connection).exec(lock_alone);
    try
    {
        work();
    }
    catch (...)
    {
        // The connection may return to the pool and live on, so the lock is let go before the
        // exception leaves.
        pqxx::nontransaction(connection).exec(unlock_alone);
        throw;
    }
    pqxx::nontransaction(connection).exec(unlock_alone);
}
} // namespace

PostgresStorage::PostgresStorage(const std::string& database_url, int connections, std::chrono::milliseconds patience,
                                 DatabaseTimeouts timeouts)
    : url(PostgresPool::connection_string(database_url)), pool(database_url, connections, patience, timeouts)
{
    // A schema step may rightly take long on a big catalogue, and the lock waits for
    // another instance's steps.
    pool.with_unhurried([this](pqxx::connection& connection) {
        holding_startup_lock(connection, [&] { version = migrate(connection); });
    });
}

void PostgresStorage::while_alone(const std::function<void()>& work)
{
    // A connection outside the pool: the work uses the pool, which may hold only one.
    pqxx::connection connection(url);
    holding_startup_lock(connection, work);
}
} // namespace vantrel::server

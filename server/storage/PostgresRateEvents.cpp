#include "storage/PostgresStores.h"

#include "domain/Clock.h"
#include "storage/StoreCommon.h"

#include <pqxx/transaction>

namespace vantrel::server
{
namespace
{
// Callers of one key take turns, on this instance and every other.
void lock_key(pqxx::work& work, const std::string& key)
{
    work.exec_params("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", key);
}
} // namespace

void PostgresRateEvents::insert(pqxx::work& work, const std::string& key, int64_t now)
{
    work.exec_params("INSERT INTO rate_events (key, at_ms) VALUES ($1, $2)", key, now);
    if (++events_written % event_sweep_interval == 0)
        work.exec_params("DELETE FROM rate_events WHERE at_ms < $1", now - event_lifetime_ms);
}

std::optional<std::chrono::milliseconds> PostgresRateEvents::count(const std::string& key, int limit,
                                                                   std::chrono::milliseconds window, bool record)
{
    return run<std::optional<std::chrono::milliseconds>>(
        [&](pqxx::work& work) -> std::optional<std::chrono::milliseconds> {
            // A look that records nothing takes no lock and deletes nothing: the budgets
            // every caller shares (the overall sign-in failures) are looked at by every
            // sign-in, and one instance stalled holding their key would stall them all.
            if (record)
                lock_key(work, key);
            const auto now = unix_ms_now();
            const auto since = now - int64_t{window.count()};
            if (record)
                work.exec_params("DELETE FROM rate_events WHERE key = $1 AND at_ms <= $2", key, since);
            const auto counted = work.exec_params1(
                "SELECT COUNT(*), COALESCE(MIN(at_ms), 0) FROM rate_events WHERE key = $1 AND at_ms > $2", key, since);
            if (counted[0].as<int64_t>() >= limit)
                return std::chrono::milliseconds(counted[1].as<int64_t>() + window.count() - now);
            if (record)
                insert(work, key, now);
            return std::nullopt;
        });
}

void PostgresRateEvents::record(const std::string& key)
{
    run<bool>([&](pqxx::work& work) {
        insert(work, key, unix_ms_now());
        return true;
    });
}

void PostgresRateEvents::remove_latest(const std::string& key)
{
    run<bool>([&](pqxx::work& work) {
        lock_key(work, key);
        work.exec_params("DELETE FROM rate_events WHERE id = "
                         "(SELECT id FROM rate_events WHERE key = $1 ORDER BY at_ms DESC, id DESC LIMIT 1)",
                         key);
        return true;
    });
}

void PostgresRateEvents::clear(const std::string& key)
{
    run<bool>([&](pqxx::work& work) {
        work.exec_params("DELETE FROM rate_events WHERE key = $1", key);
        return true;
    });
}
} // namespace vantrel::server

/*
 * Limits events per key over a sliding window by storing one timestamped row per event and
 * counting those still inside it. count and record both add rows through insert, which now and
 * then also sweeps old rows of every key.
 */
#include "storage/SqliteStores.h"

#include "domain/Clock.h"
#include "storage/StoreCommon.h"

namespace vantrel::server
{
void SqliteRateEvents::insert(const std::string& key, int64_t now)
{
    database.prepare("INSERT INTO rate_events (key, at_ms) VALUES (?, ?)").bind(1, key).bind(2, now).run();
    // A key that is not counted again would keep its rows for good, so every 1000th insert deletes
    // those older than 24 hours, whatever their key.
    if (++events_since_sweep >= event_sweep_interval)
    {
        events_since_sweep = 0;
        database.prepare("DELETE FROM rate_events WHERE at_ms < ?").bind(1, now - event_lifetime_ms).run();
    }
}

std::optional<std::chrono::milliseconds> SqliteRateEvents::count(const std::string& key, int limit,
                                                                 std::chrono::milliseconds window, bool record)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    const auto now = unix_ms_now();
    // Events exactly one window old go too. They are deleted, not skipped, so a later count of
    // this key over a longer window misses them.
    database.prepare("DELETE FROM rate_events WHERE key = ? AND at_ms <= ?")
        .bind(1, key)
        .bind(2, now - int64_t{window.count()})
        .run();
    auto counted = database.prepare("SELECT COUNT(*), MIN(at_ms) FROM rate_events WHERE key = ?");
    counted.bind(1, key);
    counted.step();
    std::optional<std::chrono::milliseconds> wait;
    // The wait lasts until the oldest event leaves the window: oldest at 10000, window 60000 and
    // now 30000 give 40000 ms. A refused attempt is not recorded, so it does not prolong the wait.
    if (counted.integer(0) >= limit)
        wait = std::chrono::milliseconds(counted.integer(1) + window.count() - now);
    else if (record)
        insert(key, now);
    transaction.commit();
    return wait;
}

void SqliteRateEvents::record(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    insert(key, unix_ms_now());
    transaction.commit();
}

void SqliteRateEvents::remove_latest(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    // rowid decides between events of the same millisecond.
    database
        .prepare("DELETE FROM rate_events WHERE rowid = "
                 "(SELECT rowid FROM rate_events WHERE key = ? ORDER BY at_ms DESC, rowid DESC LIMIT 1)")
        .bind(1, key)
        .run();
    transaction.commit();
}

void SqliteRateEvents::clear(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database.prepare("DELETE FROM rate_events WHERE key = ?").bind(1, key).run();
    transaction.commit();
}
} // namespace vantrel::server

#include "storage/SqliteStorage.h"

#include "domain/Clock.h"
#include "storage/Migrations.h"
#include "storage/LikePattern.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <algorithm>
#include <map>

namespace vantrel::server
{
namespace
{
constexpr const char* sample_columns =
    "SELECT s.id, s.audio_id, s.name, s.kind, s.bpm, s.duration_seconds, s.sample_rate, s.channels FROM samples s ";

Sample read_sample(const SqliteStatement& row)
{
    Sample sample;
    sample.id = row.integer(0);
    sample.audio_id = row.text(1);
    sample.name = row.text(2);
    sample.kind = parse_kind(row.text(3)).value_or(SampleKind::oneshot);
    if (!row.is_null(4))
        sample.bpm = row.real(4);
    sample.duration_seconds = row.real(5);
    sample.sample_rate = static_cast<int>(row.integer(6));
    sample.channels = static_cast<int>(row.integer(7));
    return sample;
}

// Only the clauses a query uses, so that SQLite can pick an index for them; the values
// are bound by number (?1 to ?5) whatever clauses are present.
std::string search_filter(const SampleQuery& query)
{
    std::string where = "WHERE 1 ";
    if (!query.text.empty())
        where += "AND (s.name LIKE ?1 ESCAPE '\\' "
                 "     OR s.id IN (SELECT sample_id FROM sample_tags WHERE tag LIKE ?1 ESCAPE '\\')) ";
    if (query.kind)
        where += "AND s.kind = ?2 ";
    if (query.bpm_min)
        where += "AND s.bpm >= ?3 ";
    if (query.bpm_max)
        where += "AND s.bpm <= ?4 ";
    if (query.tag)
        where += "AND s.id IN (SELECT sample_id FROM sample_tags WHERE tag = ?5) ";
    return where;
}

void bind_search(SqliteStatement& statement, const SampleQuery& query)
{
    if (!query.text.empty())
        statement.bind(1, like_pattern_containing(query.text));
    if (query.kind)
        statement.bind(2, std::string_view(kind_name(*query.kind)));
    if (query.bpm_min)
        statement.bind(3, *query.bpm_min);
    if (query.bpm_max)
        statement.bind(4, *query.bpm_max);
    if (query.tag)
        statement.bind(5, *query.tag);
}
} // namespace

namespace
{
std::filesystem::path lock_file_of(const std::filesystem::path& database_file)
{
    auto name = database_file;
    return name += ".lock";
}
} // namespace

SqliteStorage::SqliteStorage(const std::filesystem::path& file)
    : SqliteStorage(file, std::make_unique<FileLock>(lock_file_of(file)))
{}

SqliteStorage::SqliteStorage(const std::filesystem::path& file, std::unique_ptr<FileLock>)
    : lock_file(lock_file_of(file)), database(file)
{
    database.execute("PRAGMA journal_mode = WAL");
    database.execute("PRAGMA synchronous = NORMAL");
    database.execute("PRAGMA foreign_keys = ON");
    version = migrate(database);
}

std::optional<int64_t> SqliteStorage::create_account(const std::string& email, const std::string& password_hash)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database
        .prepare("INSERT INTO accounts (email, password_hash, created_at) VALUES (?, ?, ?) "
                 "ON CONFLICT DO NOTHING")
        .bind(1, email)
        .bind(2, password_hash)
        .bind(3, unix_ms_now())
        .run();
    if (database.changes() == 0)
        return std::nullopt;
    const auto id = database.last_insert_id();
    transaction.commit();
    return id;
}

std::optional<Account> SqliteStorage::find_account(const std::string& email)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare("SELECT id, email, password_hash FROM accounts WHERE email = ? COLLATE BINARY");
    row.bind(1, email);
    if (!row.step())
        return std::nullopt;
    return Account{row.integer(0), row.text(1), row.text(2)};
}

std::optional<Account> SqliteStorage::find_account(int64_t account_id)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare("SELECT id, email, password_hash FROM accounts WHERE id = ?");
    row.bind(1, account_id);
    if (!row.step())
        return std::nullopt;
    return Account{row.integer(0), row.text(1), row.text(2)};
}

int64_t SqliteStorage::change_password(int64_t account_id, const std::string& password_hash,
                                       const std::string& new_token_hash)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database.prepare("UPDATE accounts SET password_hash = ? WHERE id = ?")
        .bind(1, password_hash)
        .bind(2, account_id)
        .run();
    database.prepare("UPDATE sessions SET revoked = 1 WHERE account_id = ?").bind(1, account_id).run();
    const auto id = insert_session(account_id, new_token_hash, std::nullopt, {});
    transaction.commit();
    return id;
}

int64_t SqliteStorage::insert_session(int64_t account_id, const std::string& token_hash, std::optional<int64_t> parent,
                                      const std::string& client)
{
    const auto now = unix_ms_now();
    database
        .prepare("INSERT INTO sessions (account_id, token_hash, created_at, last_used_at, parent_id, client) "
                 "VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, account_id)
        .bind_blob(2, token_hash.data(), token_hash.size())
        .bind(3, now)
        .bind(4, now)
        .bind(5, parent)
        .bind(6, parent ? std::optional<std::string_view>(client) : std::nullopt)
        .run();
    return database.last_insert_id();
}

int64_t SqliteStorage::create_session(int64_t account_id, const std::string& token_hash)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    const auto id = insert_session(account_id, token_hash, std::nullopt, {});
    transaction.commit();
    return id;
}

namespace
{
// The condition of a live session row `s`, with ?1 = now, ?2 = idle and ?3 = lifetime in ms:
// its own limits, and a child's parent live by the same limits and top-level, so that a
// child ends with its parent however the parent ended, and a chain ends at its top.
constexpr const char* live_session =
    "s.revoked = 0 AND s.last_used_at > ?1 - ?2 AND s.created_at > ?1 - ?3 AND (s.parent_id IS NULL OR EXISTS "
    "(SELECT 1 FROM sessions p WHERE p.id = s.parent_id AND p.parent_id IS NULL AND p.revoked = 0 "
    "AND p.last_used_at > ?1 - ?2 AND p.created_at > ?1 - ?3))";

void bind_limits(SqliteStatement& statement, const SessionLimits& limits)
{
    statement.bind(1, unix_ms_now())
        .bind(2, int64_t{limits.idle.count() * 1000})
        .bind(3, int64_t{limits.lifetime.count() * 1000});
}
} // namespace

std::optional<int64_t> SqliteStorage::create_child_session(int64_t parent_id, const std::string& client,
                                                           const std::string& token_hash, const SessionLimits& limits,
                                                           int max_children)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    auto parent = database.prepare(
        std::string("SELECT s.account_id FROM sessions s WHERE s.id = ?4 AND s.parent_id IS NULL AND ") + live_session);
    bind_limits(parent, limits);
    parent.bind(4, parent_id);
    if (!parent.step())
        return std::nullopt;
    const auto account_id = parent.integer(0);
    database.prepare("UPDATE sessions SET revoked = 1 WHERE parent_id = ? AND client = ?")
        .bind(1, parent_id)
        .bind(2, client)
        .run();
    // Keep room for the new one: only the newest max_children - 1 others stay.
    database
        .prepare("UPDATE sessions SET revoked = 1 WHERE id IN (SELECT id FROM sessions WHERE parent_id = ?1 AND "
                 "revoked = 0 ORDER BY id DESC LIMIT -1 OFFSET ?2)")
        .bind(1, parent_id)
        .bind(2, int64_t{std::max(max_children - 1, 0)})
        .run();
    const auto id = insert_session(account_id, token_hash, parent_id, client);
    transaction.commit();
    return id;
}

std::optional<Session> SqliteStorage::use_session(const std::string& token_hash, const SessionLimits& limits)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    auto row = database.prepare(std::string("UPDATE sessions AS s SET last_used_at = ?1 WHERE s.token_hash = ?4 AND ")
                                + live_session + " RETURNING id, account_id");
    bind_limits(row, limits);
    row.bind_blob(4, token_hash.data(), token_hash.size());
    if (!row.step())
        return std::nullopt;
    Session session{row.integer(0), row.integer(1)};
    while (row.step())
    {}
    transaction.commit();
    return session;
}

bool SqliteStorage::session_live(int64_t session_id, const SessionLimits& limits)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare(std::string("SELECT 1 FROM sessions s WHERE s.id = ?4 AND ") + live_session);
    bind_limits(row, limits);
    row.bind(4, session_id);
    return row.step();
}

bool SqliteStorage::is_child_session(int64_t session_id)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare("SELECT 1 FROM sessions WHERE id = ? AND parent_id IS NOT NULL");
    row.bind(1, session_id);
    return row.step();
}

void SqliteStorage::revoke_session(int64_t session_id)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database.prepare("UPDATE sessions SET revoked = 1 WHERE id = ?1 OR parent_id = ?1").bind(1, session_id).run();
    transaction.commit();
}

std::optional<int64_t> SqliteStorage::add_sample(const Sample& sample, const Peaks& peaks)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database
        .prepare("INSERT INTO samples (audio_id, name, kind, bpm, duration_seconds, sample_rate, channels, "
                 "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                 "ON CONFLICT (audio_id) DO NOTHING")
        .bind(1, sample.audio_id)
        .bind(2, sample.name)
        .bind(3, std::string_view(kind_name(sample.kind)))
        .bind(4, sample.bpm)
        .bind(5, sample.duration_seconds)
        .bind(6, int64_t{sample.sample_rate})
        .bind(7, int64_t{sample.channels})
        .bind(8, unix_ms_now())
        .run();
    if (database.changes() == 0)
        return std::nullopt;
    const auto id = database.last_insert_id();
    database.prepare("INSERT INTO sample_peaks (sample_id, points, peaks) VALUES (?, ?, ?)")
        .bind(1, id)
        .bind(2, int64_t{peaks.points})
        .bind_blob(3, peaks.min_max.data(), peaks.min_max.size() * sizeof(float))
        .run();
    for (const auto& tag : sample.tags)
        database.prepare("INSERT OR IGNORE INTO sample_tags (sample_id, tag) VALUES (?, ?)")
            .bind(1, id)
            .bind(2, tag)
            .run();
    transaction.commit();
    return id;
}

std::optional<Sample> SqliteStorage::find_one(const char* where, const std::function<void(SqliteStatement&)>& bind)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare(std::string(sample_columns) + where);
    bind(row);
    if (!row.step())
        return std::nullopt;
    std::vector<Sample> found{read_sample(row)};
    load_tags(found);
    return std::move(found.front());
}

std::optional<Sample> SqliteStorage::find_sample(int64_t sample_id)
{
    return find_one("WHERE s.id = ?", [&](SqliteStatement& row) { row.bind(1, sample_id); });
}

std::optional<Sample> SqliteStorage::find_sample_by_audio(const std::string& audio_id)
{
    return find_one("WHERE s.audio_id = ?", [&](SqliteStatement& row) { row.bind(1, audio_id); });
}

SamplePage SqliteStorage::search_samples(const SampleQuery& query)
{
    const std::scoped_lock lock(mutex);
    SamplePage page;
    const auto filter = search_filter(query);
    auto count = database.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM samples s " + filter + "LIMIT ?8)");
    bind_search(count, query);
    count.bind(8, query.count_limit + 1);
    count.step();
    page.total = std::min(count.integer(0), query.count_limit);
    page.total_exact = count.integer(0) <= query.count_limit;

    auto rows = database.prepare(sample_columns + filter + "ORDER BY s.name, s.id LIMIT ?6 OFFSET ?7");
    bind_search(rows, query);
    rows.bind(6, query.limit).bind(7, query.offset);
    while (rows.step())
        page.items.push_back(read_sample(rows));
    load_tags(page.items);
    return page;
}

void SqliteStorage::load_tags(std::vector<Sample>& samples)
{
    if (samples.empty())
        return;
    std::map<int64_t, Sample*> by_id;
    auto ids = nlohmann::json::array();
    for (auto& sample : samples)
    {
        by_id[sample.id] = &sample;
        ids.push_back(sample.id);
    }
    auto rows = database.prepare(
        "SELECT sample_id, tag FROM sample_tags WHERE sample_id IN (SELECT value FROM json_each(?)) ORDER BY tag");
    rows.bind(1, ids.dump());
    while (rows.step())
        by_id.at(rows.integer(0))->tags.push_back(rows.text(1));
}

std::optional<Peaks> SqliteStorage::sample_peaks(int64_t sample_id)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare(
        "SELECT s.channels, p.points, p.peaks FROM samples s JOIN sample_peaks p ON p.sample_id = s.id WHERE s.id = ?");
    row.bind(1, sample_id);
    if (!row.step())
        return std::nullopt;
    Peaks peaks;
    peaks.channels = static_cast<int>(row.integer(0));
    peaks.points = static_cast<int>(row.integer(1));
    const auto bytes = row.blob(2);
    peaks.min_max.resize(bytes.size() / sizeof(float));
    std::memcpy(peaks.min_max.data(), bytes.data(), peaks.min_max.size() * sizeof(float));
    return peaks;
}

int64_t SqliteStorage::sample_count()
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare("SELECT COUNT(*) FROM samples");
    row.step();
    return row.integer(0);
}

void SqliteStorage::record_play(int64_t account_id, int64_t sample_id, int64_t played_at_ms)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database.prepare("INSERT INTO plays (account_id, sample_id, played_at) SELECT ?, id, ? FROM samples WHERE id = ?")
        .bind(1, account_id)
        .bind(2, played_at_ms)
        .bind(3, sample_id)
        .run();
    transaction.commit();
}

std::vector<std::string> SqliteStorage::order_by_last_play(int64_t account_id,
                                                           const std::vector<std::string>& audio_ids)
{
    const std::scoped_lock lock(mutex);
    auto rows = database.prepare(
        "SELECT s.audio_id FROM samples s LEFT JOIN plays p ON p.sample_id = s.id AND p.account_id = ?1 "
        "WHERE s.audio_id IN (SELECT value FROM json_each(?2)) "
        "GROUP BY s.id ORDER BY COALESCE(MAX(p.played_at), 0), COALESCE(MAX(p.rowid), 0), s.audio_id");
    rows.bind(1, account_id).bind(2, nlohmann::json(audio_ids).dump());
    std::vector<std::string> ordered;
    while (rows.step())
        ordered.push_back(rows.text(0));
    return ordered;
}

namespace
{
// Idle keys' events are swept now and then; every budget's window is far shorter.
constexpr int64_t event_sweep_interval = 1000;
constexpr int64_t event_lifetime_ms = 24 * 3600 * 1000;
} // namespace

void SqliteStorage::insert_event(const std::string& key, int64_t now)
{
    database.prepare("INSERT INTO rate_events (key, at_ms) VALUES (?, ?)").bind(1, key).bind(2, now).run();
    if (++events_since_sweep >= event_sweep_interval)
    {
        events_since_sweep = 0;
        database.prepare("DELETE FROM rate_events WHERE at_ms < ?").bind(1, now - event_lifetime_ms).run();
    }
}

std::optional<std::chrono::milliseconds> SqliteStorage::count_event(const std::string& key, int limit,
                                                                    std::chrono::milliseconds window, bool record)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    const auto now = unix_ms_now();
    database.prepare("DELETE FROM rate_events WHERE key = ? AND at_ms <= ?")
        .bind(1, key)
        .bind(2, now - int64_t{window.count()})
        .run();
    auto counted = database.prepare("SELECT COUNT(*), MIN(at_ms) FROM rate_events WHERE key = ?");
    counted.bind(1, key);
    counted.step();
    std::optional<std::chrono::milliseconds> wait;
    if (counted.integer(0) >= limit)
        wait = std::chrono::milliseconds(counted.integer(1) + window.count() - now);
    else if (record)
        insert_event(key, now);
    transaction.commit();
    return wait;
}

void SqliteStorage::record_event(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    insert_event(key, unix_ms_now());
    transaction.commit();
}

void SqliteStorage::remove_latest_event(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database
        .prepare("DELETE FROM rate_events WHERE rowid = "
                 "(SELECT rowid FROM rate_events WHERE key = ? ORDER BY at_ms DESC, rowid DESC LIMIT 1)")
        .bind(1, key)
        .run();
    transaction.commit();
}

void SqliteStorage::clear_events(const std::string& key)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database.prepare("DELETE FROM rate_events WHERE key = ?").bind(1, key).run();
    transaction.commit();
}

void SqliteStorage::while_alone(const std::function<void()>& work)
{
    const FileLock alone(lock_file);
    work();
}
} // namespace vantrel::server

/*
 * Keeps sessions as rows found by token hash, in two levels: top-level sessions and children that
 * name a parent. create and create_child add rows through insert; create_child, use and live test
 * them with the live_session condition, whose limits bind_limits fills in. Ending a session sets
 * its revoked flag and keeps the row.
 */
#include "storage/SqliteStores.h"

#include "domain/Clock.h"

#include <algorithm>

namespace vantrel::server
{
// The hash goes in as a blob and must be looked up as one, since SQLite holds no blob equal to a
// text. The client is written only for a child; a top-level row gets NULL.
int64_t SqliteSessions::insert(SqliteDatabase& database, int64_t account_id, const std::string& token_hash,
                               std::optional<int64_t> parent, const std::string& client)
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

int64_t SqliteSessions::create(int64_t account_id, const std::string& token_hash)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    const auto id = insert(database, account_id, token_hash, std::nullopt, {});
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

// Fills ?1 to ?3, which is why the callers' own values start at ?4. The factor 1000 matches the
// stored milliseconds: an idle limit of 60 becomes 60000.
void bind_limits(SqliteStatement& statement, const SessionLimits& limits)
{
    statement.bind(1, unix_ms_now())
        .bind(2, int64_t{limits.idle.count() * 1000})
        .bind(3, int64_t{limits.lifetime.count() * 1000});
}
} // namespace

// Revokes before it inserts: with max_children 3 and other clients' children 11, 12 and 13, OFFSET
// 2 spares 13 and 12, 11 ends, and the new row makes three. At 0 or 1 all the others end and the
// new child is still added.
std::optional<int64_t> SqliteSessions::create_child(int64_t parent_id, const std::string& client,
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
    // The same client's earlier child ends before the others are counted, so replacing it does not
    // push out another client's.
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
    const auto id = insert(database, account_id, token_hash, parent_id, client);
    transaction.commit();
    return id;
}

std::optional<Session> SqliteSessions::use(const std::string& token_hash, const SessionLimits& limits)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    // Test and update are one statement, so an expired session cannot be revived. Using a child
    // moves only its own last_used_at; the parent's idle time runs on and can end both.
    auto row = database.prepare(std::string("UPDATE sessions AS s SET last_used_at = ?1 WHERE s.token_hash = ?4 AND ")
                                + live_session + " RETURNING id, account_id");
    bind_limits(row, limits);
    row.bind_blob(4, token_hash.data(), token_hash.size());
    if (!row.step())
        return std::nullopt;
    Session session{row.integer(0), row.integer(1)};
    // SQLite refuses a COMMIT while a writing statement is unfinished, so the RETURNING rows are
    // stepped to their end first.
    while (row.step())
    {}
    transaction.commit();
    return session;
}

bool SqliteSessions::live(int64_t session_id, const SessionLimits& limits)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare(std::string("SELECT 1 FROM sessions s WHERE s.id = ?4 AND ") + live_session);
    bind_limits(row, limits);
    row.bind(4, session_id);
    return row.step();
}

bool SqliteSessions::is_child(int64_t session_id)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare("SELECT 1 FROM sessions WHERE id = ? AND parent_id IS NOT NULL");
    row.bind(1, session_id);
    return row.step();
}

void SqliteSessions::revoke(int64_t session_id)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    // Children cannot have children of their own, so one level is enough; given a child's id, this
    // ends that child alone.
    database.prepare("UPDATE sessions SET revoked = 1 WHERE id = ?1 OR parent_id = ?1").bind(1, session_id).run();
    transaction.commit();
}
} // namespace vantrel::server

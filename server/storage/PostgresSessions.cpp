/*
 * Keeps sessions and their child sessions by token hash, and settles in SQL whether one is still
 * live. Expiry is worked out from the timestamps at each query, so a row that has merely timed out
 * is not marked. The creating methods share one insert, and the checks share one condition, which
 * needs the alias s and now, idle and lifetime bound as the first three parameters, leaving $4 for
 * the caller's own key.
 */
#include "storage/PostgresStores.h"

#include "domain/Clock.h"

#include <pqxx/binarystring>
#include <pqxx/nontransaction>
#include <pqxx/transaction>

#include <algorithm>

namespace vantrel::server
{
namespace
{
// Sent as binary, because a hash passed as text could break on a zero byte or an invalid encoding.
pqxx::binarystring bytes(const std::string& value)
{
    return pqxx::binarystring(value);
}

// The condition of a live session row `s`, with $1 = now, $2 = idle and $3 = lifetime in ms:
// its own limits, and a child's parent live by the same limits and top-level, so that a
// child ends with its parent however the parent ended, and a chain ends at its top.
constexpr const char* live_session =
    "NOT s.revoked AND s.last_used_at > $1::bigint - $2::bigint AND s.created_at > $1::bigint - $3::bigint "
    "AND (s.parent_id IS NULL OR EXISTS (SELECT 1 FROM sessions p WHERE p.id = s.parent_id AND p.parent_id IS NULL "
    "AND NOT p.revoked AND p.last_used_at > $1::bigint - $2::bigint AND p.created_at > $1::bigint - $3::bigint))";

// Limits are counted in seconds and rows in milliseconds: an idle limit of 60 becomes 60000.
int64_t idle_ms(const SessionLimits& limits)
{
    return limits.idle.count() * 1000;
}

int64_t lifetime_ms(const SessionLimits& limits)
{
    return limits.lifetime.count() * 1000;
}
} // namespace

// Works in the caller's transaction, so create_child commits its revocations and the new row
// together or not at all. The client is stored for a child only; a top-level session gets null.
int64_t PostgresSessions::insert(pqxx::work& work, int64_t account_id, const std::string& token_hash,
                                 std::optional<int64_t> parent, const std::string& client)
{
    const auto now = unix_ms_now();
    return work
        .exec_params1("INSERT INTO sessions (account_id, token_hash, created_at, last_used_at, parent_id, client) "
                      "VALUES ($1, $2, $3, $3, $4, $5) RETURNING id",
                      account_id, bytes(token_hash), now, parent,
                      parent ? std::optional<std::string>(client) : std::nullopt)[0]
        .as<int64_t>();
}

int64_t PostgresSessions::create(int64_t account_id, const std::string& token_hash)
{
    return run<int64_t>([&](pqxx::work& work) { return insert(work, account_id, token_hash, std::nullopt, {}); });
}

std::optional<int64_t> PostgresSessions::create_child(int64_t parent_id, const std::string& client,
                                                      const std::string& token_hash, const SessionLimits& limits,
                                                      int max_children)
{
    return run<std::optional<int64_t>>([&](pqxx::work& work) -> std::optional<int64_t> {
        // The parent's row is locked, so two requests for one parent take turns.
        const auto parent = work.exec_params(std::string("SELECT s.account_id FROM sessions s WHERE s.id = $4 AND "
                                                         "s.parent_id IS NULL AND ")
                                                 + live_session + " FOR UPDATE OF s",
                                             unix_ms_now(), idle_ms(limits), lifetime_ms(limits), parent_id);
        // Empty when the parent is unknown, revoked, expired or itself a child, so nesting stops
        // at one level.
        if (parent.empty())
            return std::nullopt;
        const auto account_id = parent[0][0].as<int64_t>();
        // The same client's earlier session goes first, so it takes no place in the count below.
        // With max_children 3 and unrevoked children 11, 12 and 13, the offset of 2 spares 13 and
        // 12 and revokes 11. Children that expired unrevoked count too.
        work.exec_params("UPDATE sessions SET revoked = TRUE WHERE parent_id = $1 AND client = $2", parent_id, client);
        // Keep room for the new one: only the newest max_children - 1 others stay.
        work.exec_params("UPDATE sessions SET revoked = TRUE WHERE id IN (SELECT id FROM sessions WHERE "
                         "parent_id = $1 AND NOT revoked ORDER BY id DESC OFFSET $2)",
                         parent_id, std::max(max_children - 1, 0));
        return insert(work, account_id, token_hash, parent_id, client);
    });
}

std::optional<Session> PostgresSessions::use(const std::string& token_hash, const SessionLimits& limits)
{
    return run<std::optional<Session>>([&](pqxx::work& work) -> std::optional<Session> {
        // Check and refresh are one statement, so a session that fails the condition is never
        // refreshed. Only the matched row is touched: using a child does not extend its parent,
        // whose idle limit still ends both.
        const auto rows = work.exec_params(std::string("UPDATE sessions AS s SET last_used_at = $1 WHERE "
                                                       "s.token_hash = $4 AND ")
                                               + live_session + " RETURNING id, account_id",
                                           unix_ms_now(), idle_ms(limits), lifetime_ms(limits), bytes(token_hash));
        if (rows.empty())
            return std::nullopt;
        return Session{rows[0][0].as<int64_t>(), rows[0][1].as<int64_t>()};
    });
}

// Unlike use, this leaves last_used_at alone, so asking does not keep a session alive.
bool PostgresSessions::live(int64_t session_id, const SessionLimits& limits)
{
    return run<bool, pqxx::nontransaction>([&](pqxx::nontransaction& work) {
        return !work.exec_params(std::string("SELECT 1 FROM sessions s WHERE s.id = $4 AND ") + live_session,
                                 unix_ms_now(), idle_ms(limits), lifetime_ms(limits), session_id)
                    .empty();
    });
}

// Looks at the parent link only: a revoked or expired child still gives true, an unknown id false.
bool PostgresSessions::is_child(int64_t session_id)
{
    return run<bool, pqxx::nontransaction>([&](pqxx::nontransaction& work) {
        return !work.exec_params("SELECT 1 FROM sessions WHERE id = $1 AND parent_id IS NOT NULL", session_id).empty();
    });
}

void PostgresSessions::revoke(int64_t session_id)
{
    run<bool>([&](pqxx::work& work) {
        // Children are marked in the same statement; one level is enough, since create_child
        // accepts no child as parent.
        work.exec_params("UPDATE sessions SET revoked = TRUE WHERE id = $1 OR parent_id = $1", session_id);
        return true;
    });
}
} // namespace vantrel::server

/*
 * Logs plays as separate rows and sorts audio ids by an account's latest play of them, least
 * recent first, each under the store's mutex.
 */
#include "storage/SqliteStores.h"

#include <nlohmann/json.hpp>

namespace vantrel::server
{
void SqlitePlays::record(int64_t account_id, int64_t sample_id, int64_t played_at_ms)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    // Selecting from samples makes an unknown sample id insert no row instead of failing.
    database.prepare("INSERT INTO plays (account_id, sample_id, played_at) SELECT ?, id, ? FROM samples WHERE id = ?")
        .bind(1, account_id)
        .bind(2, played_at_ms)
        .bind(3, sample_id)
        .run();
    transaction.commit();
}

std::vector<std::string> SqlitePlays::order_by_last_play(int64_t account_id, const std::vector<std::string>& audio_ids)
{
    const std::scoped_lock lock(mutex);
    // The LEFT JOIN keeps samples this account has not played; COALESCE gives them 0, which puts
    // them first. Equal times are settled by rowid, then by audio id.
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
} // namespace vantrel::server

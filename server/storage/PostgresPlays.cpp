/*
 * Records plays of samples and sorts audio ids by how recently one account played them, least
 * recent first. The database does the work in both: the write runs in a transaction, while the
 * ordering is a single read without one.
 */
#include "storage/PostgresStores.h"

#include <nlohmann/json.hpp>
#include <pqxx/nontransaction>
#include <pqxx/result>
#include <pqxx/transaction>

namespace vantrel::server
{
void PostgresPlays::record(int64_t account_id, int64_t sample_id, int64_t played_at_ms)
{
    run<bool>([&](pqxx::work& work) {
        // The id comes from samples itself, so an unknown sample_id selects no row and inserts
        // nothing.
        work.exec_params("INSERT INTO plays (account_id, sample_id, played_at) SELECT $1, id, $2 FROM samples "
                         "WHERE id = $3",
                         account_id, played_at_ms, sample_id);
        return true;
    });
}

std::vector<std::string> PostgresPlays::order_by_last_play(int64_t account_id,
                                                           const std::vector<std::string>& audio_ids)
{
    return run<std::vector<std::string>, pqxx::nontransaction>([&](pqxx::nontransaction& work) {
        std::vector<std::string> ordered;
        // A sample without plays counts as 0 and comes first: with a last played at 500, b at 300
        // and c never, the result is c, b, a. Ids missing from samples drop out.
        for (const auto& row : work.exec_params(
                 // Each sample's latest play from the index, however many plays the account has.
                 "SELECT s.audio_id FROM samples s LEFT JOIN LATERAL (SELECT p.played_at, p.id FROM plays p "
                 "WHERE p.account_id = $1 AND p.sample_id = s.id ORDER BY p.played_at DESC, p.id DESC LIMIT 1) latest "
                 "ON TRUE WHERE s.audio_id IN (SELECT json_array_elements_text($2::json)) "
                 "ORDER BY COALESCE(latest.played_at, 0), COALESCE(latest.id, 0), s.audio_id COLLATE \"C\"",
                 account_id, nlohmann::json(audio_ids).dump()))
            ordered.push_back(row[0].as<std::string>());
        return ordered;
    });
}
} // namespace vantrel::server

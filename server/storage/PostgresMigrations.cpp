#include "storage/PostgresMigrations.h"

#include "storage/AddressMigration.h"

#include <pqxx/result>
#include <pqxx/transaction>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <variant>

namespace vantrel::server
{
namespace
{
// Each account's address in its one normalised spelling, matched exactly, where lower()
// folded more than the service's own normalisation and less; see address_changes.
void normalise_addresses(pqxx::work& work)
{
    work.exec("DROP INDEX accounts_by_email");
    std::vector<StoredAddress> accounts;
    for (const auto& row : work.exec("SELECT id, email FROM accounts ORDER BY id"))
        accounts.push_back({row[0].as<int64_t>(), row[1].as<std::string>()});
    const auto changes = address_changes(accounts);
    for (const auto& change : changes)
    {
        work.exec_params("UPDATE accounts SET email = $1 WHERE id = $2", change.email, change.id);
        if (!change.set_aside)
            continue;
        work.exec_params("UPDATE sessions SET revoked = TRUE WHERE account_id = $1", change.id);
        const auto old = std::ranges::find(accounts, change.id, &StoredAddress::id);
        std::fputs(set_aside_message(change, old->email).c_str(), stderr);
    }
    work.exec("CREATE UNIQUE INDEX accounts_by_address ON accounts (email)");
}

// SQL, or code for what SQL cannot do here (Unicode normalisation as the service does it).
using Step = std::variant<const char*, void (*)(pqxx::work&)>;

// Append only: a released step is never edited, later changes are new steps. The table
// names are those of the SQLite schema; names sort bytewise (COLLATE "C") as they do there.
// Searches of a large catalogue shape the rest: a sample's name and tags are also kept in
// one search_text, so that a substring search is one trigram index scan; the name index
// carries what the filters read, so that a walk in name order never visits the table, and
// the filters' indexes carry the name; a tag's rows carry the sample's name, so that a
// tag's samples are read in name order.
const Step steps[] = {
    R"(CREATE EXTENSION IF NOT EXISTS pg_trgm;
       CREATE TABLE accounts (
           id BIGSERIAL PRIMARY KEY,
           email TEXT NOT NULL,
           password_hash TEXT NOT NULL,
           created_at BIGINT NOT NULL);
       CREATE UNIQUE INDEX accounts_by_email ON accounts (lower(email));
       CREATE TABLE sessions (
           id BIGSERIAL PRIMARY KEY,
           account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
           token_hash BYTEA NOT NULL UNIQUE,
           created_at BIGINT NOT NULL,
           last_used_at BIGINT NOT NULL,
           revoked BOOLEAN NOT NULL DEFAULT FALSE,
           parent_id BIGINT REFERENCES sessions(id) ON DELETE CASCADE,
           client TEXT);
       CREATE INDEX sessions_by_account ON sessions (account_id);
       CREATE INDEX sessions_by_parent ON sessions (parent_id, client);
       CREATE TABLE samples (
           id BIGSERIAL PRIMARY KEY,
           audio_id TEXT NOT NULL UNIQUE,
           name TEXT NOT NULL,
           kind TEXT NOT NULL CHECK (kind IN ('oneshot', 'loop')),
           bpm DOUBLE PRECISION,
           duration_seconds DOUBLE PRECISION NOT NULL,
           sample_rate INTEGER NOT NULL,
           channels INTEGER NOT NULL,
           created_at BIGINT NOT NULL,
           search_text TEXT NOT NULL);
       CREATE INDEX samples_by_name ON samples (name COLLATE "C", id) INCLUDE (search_text, kind, bpm);
       CREATE INDEX samples_by_kind ON samples (kind, bpm) INCLUDE (name);
       CREATE INDEX samples_by_bpm ON samples (bpm) INCLUDE (name);
       CREATE INDEX samples_search_trigrams ON samples USING gin (search_text gin_trgm_ops);
       CREATE TABLE sample_tags (
           sample_id BIGINT NOT NULL REFERENCES samples(id) ON DELETE CASCADE,
           tag TEXT NOT NULL,
           name TEXT NOT NULL,
           PRIMARY KEY (sample_id, tag));
       CREATE INDEX sample_tags_by_tag ON sample_tags (tag, name COLLATE "C", sample_id);
       CREATE TABLE sample_peaks (
           sample_id BIGINT PRIMARY KEY REFERENCES samples(id) ON DELETE CASCADE,
           points INTEGER NOT NULL,
           peaks BYTEA NOT NULL);
       CREATE TABLE plays (
           id BIGSERIAL PRIMARY KEY,
           account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
           sample_id BIGINT NOT NULL REFERENCES samples(id) ON DELETE CASCADE,
           played_at BIGINT NOT NULL);
       CREATE INDEX plays_by_account ON plays (account_id, sample_id, played_at, id);
       CREATE TABLE rate_events (
           id BIGSERIAL PRIMARY KEY,
           key TEXT NOT NULL,
           at_ms BIGINT NOT NULL);
       CREATE INDEX rate_events_by_key ON rate_events (key, at_ms);)",
    // A common word's count: one past the count limit among a sixteenth of the samples
    // proves it, through a trigram index a sixteenth the size of the whole one.
    R"(CREATE INDEX samples_search_trigrams_probe ON samples USING gin (search_text gin_trgm_ops)
           WHERE id % 16 = 0;)",
    normalise_addresses,
    // The library's analysis of each sample: the figures a listing shows and searches
    // filter on beside the name, the onsets and the similarity vector in a table of their
    // own (as the peaks); analysis_version NULL is never analysed, and a worker's claim
    // on the sample expires at analysis_claimed_at plus the claim's lifetime; the samples
    // an older analysis filled are found by their version (NULL as 0). Similar
    // sounds are found through a GiST index on the vector's first entries (a cube, which
    // the database's owner may add: a trusted extension), then ranked on the whole vector.
    R"(CREATE EXTENSION IF NOT EXISTS cube;
       ALTER TABLE samples
           ADD COLUMN bpm_source TEXT CHECK (bpm_source IN ('given', 'name', 'estimated')),
           ADD COLUMN key_tonic SMALLINT CHECK (key_tonic BETWEEN 0 AND 11),
           ADD COLUMN key_minor BOOLEAN,
           ADD COLUMN root_note SMALLINT CHECK (root_note BETWEEN 0 AND 127),
           ADD COLUMN root_cents REAL,
           ADD COLUMN loudness_lufs DOUBLE PRECISION,
           ADD COLUMN analysis_version INTEGER,
           ADD COLUMN analysis_claimed_at BIGINT;
       CREATE INDEX samples_by_key ON samples (key_tonic, key_minor, name COLLATE "C", id);
       CREATE INDEX samples_by_root_note ON samples (root_note, name COLLATE "C", id);
       CREATE INDEX samples_to_analyse ON samples ((coalesce(analysis_version, 0)), id);
       CREATE TABLE sample_analysis (
           sample_id BIGINT PRIMARY KEY REFERENCES samples(id) ON DELETE CASCADE,
           onsets BYTEA NOT NULL,
           similarity REAL[] NOT NULL,
           coarse cube);
       CREATE INDEX sample_analysis_by_coarse ON sample_analysis USING gist (coarse);)",
    // A GiST index of the first entries pruned little at a million samples and missed
    // most of the nearest by the whole vector. Similar sounds are found instead among the
    // members of the groups nearest by their centres (k-means, kept here, recomputed by
    // `analyse`), read from a B-tree on the group that carries the vectors; NULL: stored
    // while no group of its length was there, always ranked.
    R"(DROP INDEX sample_analysis_by_coarse;
       ALTER TABLE sample_analysis DROP COLUMN coarse, ADD COLUMN similarity_group INTEGER;
       CREATE TABLE similarity_groups (
           id INTEGER PRIMARY KEY,
           centre cube NOT NULL);
       CREATE INDEX sample_analysis_by_group ON sample_analysis (similarity_group, sample_id) INCLUDE (similarity);)",
};
} // namespace

int migrate(pqxx::connection& connection, std::optional<int> up_to)
{
    const int last =
        up_to ? std::clamp(*up_to, 0, static_cast<int>(std::size(steps))) : static_cast<int>(std::size(steps));
    {
        pqxx::work work(connection);
        work.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        if (work.exec("SELECT 1 FROM schema_version").empty())
            work.exec("INSERT INTO schema_version (version) VALUES (0)");
        work.commit();
    }
    for (;;)
    {
        pqxx::work work(connection);
        const auto version = work.exec1("SELECT version FROM schema_version FOR UPDATE")[0].as<int>();
        if (version > static_cast<int>(std::size(steps)))
            throw std::runtime_error("the database was made by a newer vantrel-server (schema version "
                                     + std::to_string(version) + ")");
        if (version >= last)
            return version;
        const auto& step = steps[static_cast<size_t>(version)];
        if (const auto* sql = std::get_if<const char*>(&step))
            work.exec(*sql);
        else
            std::get<void (*)(pqxx::work&)>(step)(work);
        work.exec_params("UPDATE schema_version SET version = $1", version + 1);
        work.commit();
    }
}
} // namespace vantrel::server

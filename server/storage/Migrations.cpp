#include "storage/Migrations.h"

#include "storage/AddressMigration.h"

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
// Each account's address in its one normalised spelling, matched exactly (BINARY, where
// the column's own NOCASE matched ASCII letters only); see address_changes.
void normalise_addresses(SqliteDatabase& database)
{
    std::vector<StoredAddress> accounts;
    auto rows = database.prepare("SELECT id, email FROM accounts ORDER BY id");
    while (rows.step())
        accounts.push_back({rows.integer(0), rows.text(1)});
    const auto changes = address_changes(accounts);
    // Out of the way first, so that no new address meets an old one not yet changed.
    for (const auto& change : changes)
        database.prepare("UPDATE accounts SET email = ? WHERE id = ?")
            .bind(1, "migrating " + std::to_string(change.id))
            .bind(2, change.id)
            .run();
    for (const auto& change : changes)
    {
        database.prepare("UPDATE accounts SET email = ? WHERE id = ?").bind(1, change.email).bind(2, change.id).run();
        if (!change.set_aside)
            continue;
        database.prepare("UPDATE sessions SET revoked = 1 WHERE account_id = ?").bind(1, change.id).run();
        const auto old = std::ranges::find(accounts, change.id, &StoredAddress::id);
        std::fputs(set_aside_message(change, old->email).c_str(), stderr);
    }
    database.execute("CREATE UNIQUE INDEX accounts_by_address ON accounts (email COLLATE BINARY)");
}

// SQL, or code for what SQL cannot do here (Unicode normalisation).
using Step = std::variant<const char*, void (*)(SqliteDatabase&)>;

// Append only: a released step is never edited, later changes are new steps.
const Step steps[] = {
    R"(CREATE TABLE accounts (
           id INTEGER PRIMARY KEY,
           email TEXT NOT NULL UNIQUE COLLATE NOCASE,
           password_hash TEXT NOT NULL,
           created_at INTEGER NOT NULL);
       CREATE TABLE sessions (
           id INTEGER PRIMARY KEY,
           account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
           token_hash BLOB NOT NULL UNIQUE,
           created_at INTEGER NOT NULL,
           last_used_at INTEGER NOT NULL,
           revoked INTEGER NOT NULL DEFAULT 0);
       CREATE INDEX sessions_by_account ON sessions(account_id);)",
    R"(CREATE TABLE samples (
           id INTEGER PRIMARY KEY,
           audio_id TEXT NOT NULL UNIQUE,
           name TEXT NOT NULL,
           kind TEXT NOT NULL CHECK (kind IN ('oneshot', 'loop')),
           bpm REAL,
           duration_seconds REAL NOT NULL,
           sample_rate INTEGER NOT NULL,
           channels INTEGER NOT NULL,
           peak_points INTEGER NOT NULL,
           peaks BLOB NOT NULL,
           created_at INTEGER NOT NULL);
       CREATE INDEX samples_by_name ON samples(name, id);
       CREATE TABLE sample_tags (
           sample_id INTEGER NOT NULL REFERENCES samples(id) ON DELETE CASCADE,
           tag TEXT NOT NULL,
           PRIMARY KEY (sample_id, tag));
       CREATE INDEX sample_tags_by_tag ON sample_tags(tag, sample_id);
       CREATE TABLE plays (
           account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
           sample_id INTEGER NOT NULL REFERENCES samples(id) ON DELETE CASCADE,
           played_at INTEGER NOT NULL);
       CREATE INDEX plays_by_account ON plays(account_id, sample_id, played_at);)",
    R"(CREATE INDEX samples_by_kind ON samples(kind, bpm);)",
    // Peaks in a table of their own: rows without them are small, so a search reads a
    // few pages instead of one per sample.
    R"(CREATE TABLE sample_peaks (
           sample_id INTEGER PRIMARY KEY REFERENCES samples(id) ON DELETE CASCADE,
           points INTEGER NOT NULL,
           peaks BLOB NOT NULL);
       INSERT INTO sample_peaks (sample_id, points, peaks) SELECT id, peak_points, peaks FROM samples;
       ALTER TABLE samples DROP COLUMN peaks;
       ALTER TABLE samples DROP COLUMN peak_points;)",
    // Sessions handed to a plug-in belong to the session that asked for them.
    R"(ALTER TABLE sessions ADD COLUMN parent_id INTEGER REFERENCES sessions(id) ON DELETE CASCADE;
       ALTER TABLE sessions ADD COLUMN client TEXT;
       CREATE INDEX sessions_by_parent ON sessions(parent_id, client);)",
    // Rate-limit events, so that a budget holds for every process on the database.
    R"(CREATE TABLE rate_events (
           key TEXT NOT NULL,
           at_ms INTEGER NOT NULL);
       CREATE INDEX rate_events_by_key ON rate_events(key, at_ms);)",
    normalise_addresses,
    // The library's analysis of each sample: the figures a listing shows and searches
    // filter on beside the name, the onsets and the similarity vector in a table of their
    // own (as the peaks); analysis_version NULL is never analysed, and a worker's claim
    // on the sample expires at analysis_claimed_at plus the claim's lifetime. The samples
    // an older analysis filled are found by their version (NULL as 0), not by a walk of
    // every sample.
    R"(ALTER TABLE samples ADD COLUMN bpm_source TEXT CHECK (bpm_source IN ('given', 'name', 'estimated'));
       ALTER TABLE samples ADD COLUMN key_tonic INTEGER CHECK (key_tonic BETWEEN 0 AND 11);
       ALTER TABLE samples ADD COLUMN key_minor INTEGER CHECK (key_minor IN (0, 1));
       ALTER TABLE samples ADD COLUMN root_note INTEGER CHECK (root_note BETWEEN 0 AND 127);
       ALTER TABLE samples ADD COLUMN root_cents REAL;
       ALTER TABLE samples ADD COLUMN loudness_lufs REAL;
       ALTER TABLE samples ADD COLUMN analysis_version INTEGER;
       ALTER TABLE samples ADD COLUMN analysis_claimed_at INTEGER;
       CREATE INDEX samples_by_key ON samples(key_tonic, key_minor, name, id);
       CREATE INDEX samples_by_root_note ON samples(root_note, name, id);
       CREATE INDEX samples_to_analyse ON samples(coalesce(analysis_version, 0), id);
       CREATE TABLE sample_analysis (
           sample_id INTEGER PRIMARY KEY REFERENCES samples(id) ON DELETE CASCADE,
           onsets BLOB NOT NULL,
           similarity BLOB NOT NULL);)",
};
} // namespace

int migrate(SqliteDatabase& database, std::optional<int> up_to)
{
    auto version_query = database.prepare("PRAGMA user_version");
    version_query.step();
    const auto version = static_cast<size_t>(version_query.integer(0));
    if (version > std::size(steps))
        throw std::runtime_error("the database was made by a newer vantrel-server (schema version "
                                 + std::to_string(version) + ")");
    const auto last = up_to ? std::min(static_cast<size_t>(std::max(*up_to, 0)), std::size(steps)) : std::size(steps);
    for (size_t step = version; step < last; ++step)
    {
        SqliteTransaction transaction(database);
        if (const auto* sql = std::get_if<const char*>(&steps[step]))
            database.execute(*sql);
        else
            std::get<void (*)(SqliteDatabase&)>(steps[step])(database);
        // PRAGMA takes no bound parameter; the value is our own counter.
        database.execute("PRAGMA user_version = " + std::to_string(step + 1));
        transaction.commit();
    }
    return static_cast<int>(std::max(version, last));
}
} // namespace vantrel::server

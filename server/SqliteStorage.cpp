/*
 * Keeps accounts, sessions, samples and plays in one SQLite database. All methods share a single
 * connection, so each public query or update holds the mutex for its whole length; that also keeps
 * changes() and last_insert_id() tied to the statement just run. Writes sit in a transaction that
 * is committed at the end, and an early return leaves it uncommitted. Sample reads go through one
 * column list and one row reader, after which load_tags fills in the tags in a second query.
 */
#include "server/SqliteStorage.h"

#include "server/AccessTokens.h"
#include "server/Migrations.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>

namespace vantrel::server
{
namespace
{
// read_sample takes these columns by position, so the order here and the indexes there must change
// together.
constexpr const char* sample_columns =
    "SELECT s.id, s.audio_id, s.name, s.kind, s.bpm, s.duration_seconds, s.sample_rate, s.channels FROM samples s ";

Sample read_sample(const SqliteStatement& row)
{
    Sample sample;
    sample.id = row.integer(0);
    sample.audio_id = row.text(1);
    sample.name = row.text(2);
    // A kind text that parse_kind does not know reads as a one-shot instead of failing the whole
    // query.
    sample.kind = parse_kind(row.text(3)).value_or(SampleKind::oneshot);
    // A null tempo stays unset, so callers can tell it from a tempo of 0.
    if (!row.is_null(4))
        sample.bpm = row.real(4);
    sample.duration_seconds = row.real(5);
    sample.sample_rate = static_cast<int>(row.integer(6));
    sample.channels = static_cast<int>(row.integer(7));
    return sample;
}

// LIKE pattern matching text anywhere, with the wildcards in text taken literally.
std::string contains_pattern(const std::string& text)
{
    std::string pattern = "%";
    for (const char c : text)
    {
        // The backslash is escaped too, since it is the escape character itself: 50%_a becomes
        // %50\%\_a%.
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// Only the clauses a query uses, so that SQLite can pick an index for them; the values
// are bound by number (?1 to ?5) whatever clauses are present.
std::string search_filter(const SampleQuery& query)
{
    // The constant 1 lets each clause start with AND. A query with a kind and a lowest tempo gives
    // "WHERE 1 AND s.kind = ?2 AND s.bpm >= ?3".
    std::string where = "WHERE 1 ";
    if (!query.text.empty())
        where += "AND (s.name LIKE ?1 ESCAPE '\\' "
                 "     OR s.id IN (SELECT sample_id FROM sample_tags WHERE tag LIKE ?1 ESCAPE '\\')) ";
    if (query.kind)
        where += "AND s.kind = ?2 ";
    // A comparison with null is not true in SQL, so samples without a tempo drop out once either
    // bound is set.
    if (query.bpm_min)
        where += "AND s.bpm >= ?3 ";
    if (query.bpm_max)
        where += "AND s.bpm <= ?4 ";
    if (query.tag)
        where += "AND s.id IN (SELECT sample_id FROM sample_tags WHERE tag = ?5) ";
    return where;
}

// The conditions must mirror search_filter: SQLite refuses a parameter number above the highest
// one in the statement, and a clause left unbound would compare with null and match nothing.
void bind_search(SqliteStatement& statement, const SampleQuery& query)
{
    if (!query.text.empty())
        statement.bind(1, contains_pattern(query.text));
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

const char* kind_name(SampleKind kind)
{
    return kind == SampleKind::loop ? "loop" : "oneshot";
}

std::optional<SampleKind> parse_kind(const std::string& name)
{
    if (name == "oneshot")
        return SampleKind::oneshot;
    if (name == "loop")
        return SampleKind::loop;
    return std::nullopt;
}

SqliteStorage::SqliteStorage(const std::filesystem::path& file) : database(file)
{
    // WAL lets readers on other connections go on during a write. With synchronous at NORMAL a
    // power cut may lose the latest commits but does not corrupt the database.
    database.execute("PRAGMA journal_mode = WAL");
    database.execute("PRAGMA synchronous = NORMAL");
    // SQLite keeps this setting per connection, not in the file, so it has to be set at each
    // opening and outside a transaction.
    database.execute("PRAGMA foreign_keys = ON");
    version = migrate(database);
}

std::optional<int64_t> SqliteStorage::create_account(const std::string& email, const std::string& password_hash)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database
        .prepare("INSERT INTO accounts (email, password_hash, created_at) VALUES (?, ?, ?) "
                 "ON CONFLICT (email) DO NOTHING")
        .bind(1, email)
        .bind(2, password_hash)
        .bind(3, unix_ms_now())
        .run();
    // On a taken email the insert does nothing and reports no change; last_insert_id would then
    // still hold the id of some earlier row.
    if (database.changes() == 0)
        return std::nullopt;
    const auto id = database.last_insert_id();
    transaction.commit();
    return id;
}

std::optional<Account> SqliteStorage::find_account(const std::string& email)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare("SELECT id, email, password_hash FROM accounts WHERE email = ?");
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

void SqliteStorage::change_password(int64_t account_id, const std::string& password_hash)
{
    const std::scoped_lock lock(mutex);
    // Both updates commit together, so a failure between them cannot leave a new password beside
    // sessions opened with the old one.
    SqliteTransaction transaction(database);
    database.prepare("UPDATE accounts SET password_hash = ? WHERE id = ?")
        .bind(1, password_hash)
        .bind(2, account_id)
        .run();
    database.prepare("UPDATE sessions SET revoked = 1 WHERE account_id = ?").bind(1, account_id).run();
    transaction.commit();
}

int64_t SqliteStorage::create_session(int64_t account_id, const std::string& token_hash)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    // One reading of the clock serves both columns, so a new session starts with equal creation
    // and last-use times.
    const auto now = unix_ms_now();
    database.prepare("INSERT INTO sessions (account_id, token_hash, created_at, last_used_at) VALUES (?, ?, ?, ?)")
        .bind(1, account_id)
        .bind_blob(2, token_hash.data(), token_hash.size())
        .bind(3, now)
        .bind(4, now)
        .run();
    const auto id = database.last_insert_id();
    transaction.commit();
    return id;
}

std::optional<Session> SqliteStorage::use_session(const std::string& token_hash, std::chrono::seconds max_idle)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    const auto now = unix_ms_now();
    // Check and renewal are one statement, so a session cannot be revoked between them. Unknown,
    // revoked and idle tokens all give no row and look alike to the caller.
    auto row = database.prepare(
        "UPDATE sessions SET last_used_at = ?1 WHERE token_hash = ?2 AND revoked = 0 AND last_used_at > ?3 "
        "RETURNING id, account_id");
    // Times are in milliseconds: a limit of 30 days is 2592000 s, so the last use must be later
    // than now minus 2592000000.
    row.bind(1, now).bind_blob(2, token_hash.data(), token_hash.size()).bind(3, now - max_idle.count() * 1000);
    if (!row.step())
        return std::nullopt;
    Session session{row.integer(0), row.integer(1)};
    // The statement has to run to its end: SQLite refuses to commit while a writing statement is
    // still in progress.
    while (row.step())
    {}
    transaction.commit();
    return session;
}

void SqliteStorage::revoke_session(int64_t session_id)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    // The row stays and is just flagged; use_session skips flagged rows. An unknown id changes
    // nothing.
    database.prepare("UPDATE sessions SET revoked = 1 WHERE id = ?").bind(1, session_id).run();
    transaction.commit();
}

// Stores the sample with its peaks and tags, or nothing at all. Audio that is already present
// gives an empty result and keeps its old name, tags and peaks.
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
    // The floats are stored as raw bytes in the machine's own order, and sample_peaks copies them
    // back the same way.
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

// The where text is joined into the SQL, so it must be fixed text from the code; values belong in
// the bind callback, which runs under the lock and must not call back into this storage.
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
    // The total and the page are read under one lock, so no write through this object can come
    // between them.
    SamplePage page;
    const auto filter = search_filter(query);
    auto count = database.prepare("SELECT COUNT(*) FROM samples s " + filter);
    bind_search(count, query);
    count.step();
    page.total = count.integer(0);

    // The id breaks ties between equal names; without it, rows could repeat or go missing from
    // page to page. A limit of 50 with offset 100 gives matches 101 to 150, while the total still
    // counts them all.
    auto rows = database.prepare(sample_columns + filter + "ORDER BY s.name, s.id LIMIT ?6 OFFSET ?7");
    bind_search(rows, query);
    rows.bind(6, query.limit).bind(7, query.offset);
    while (rows.step())
        page.items.push_back(read_sample(rows));
    load_tags(page.items);
    return page;
}

// Takes no lock, so the caller must hold it. One query serves the whole page instead of one for
// each sample.
void SqliteStorage::load_tags(std::vector<Sample>& samples)
{
    if (samples.empty())
        return;
    // The pointers refer to elements of the vector, which must not grow or shrink while they are
    // in use.
    std::map<int64_t, Sample*> by_id;
    auto ids = nlohmann::json::array();
    for (auto& sample : samples)
    {
        by_id[sample.id] = &sample;
        ids.push_back(sample.id);
    }
    // The ids travel as one JSON text, such as [3,7], so a single placeholder fits a list of
    // whatever length. Sorting by tag gives each sample its tags in a stable order.
    auto rows = database.prepare(
        "SELECT sample_id, tag FROM sample_tags WHERE sample_id IN (SELECT value FROM json_each(?)) ORDER BY tag");
    rows.bind(1, ids.dump());
    while (rows.step())
        by_id.at(rows.integer(0))->tags.push_back(rows.text(1));
}

std::optional<Peaks> SqliteStorage::sample_peaks(int64_t sample_id)
{
    const std::scoped_lock lock(mutex);
    // The channel count comes from the samples table, because the peaks row holds just the points
    // and the data.
    auto row = database.prepare(
        "SELECT s.channels, p.points, p.peaks FROM samples s JOIN sample_peaks p ON p.sample_id = s.id WHERE s.id = ?");
    row.bind(1, sample_id);
    if (!row.step())
        return std::nullopt;
    Peaks peaks;
    peaks.channels = static_cast<int>(row.integer(0));
    peaks.points = static_cast<int>(row.integer(1));
    const auto bytes = row.blob(2);
    // The division drops an incomplete float at the end: 18 bytes give 4 values and 16 copied
    // bytes.
    peaks.min_max.resize(bytes.size() / sizeof(float));
    // Copying avoids reading floats straight from a blob whose alignment is not guaranteed, and
    // the result no longer depends on the row.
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
    // Selecting from samples makes a play of an unknown sample insert no row, where plain values
    // could break a foreign key.
    database.prepare("INSERT INTO plays (account_id, sample_id, played_at) SELECT ?, id, ? FROM samples WHERE id = ?")
        .bind(1, account_id)
        .bind(2, played_at_ms)
        .bind(3, sample_id)
        .run();
    transaction.commit();
}

// Puts the samples this account played longest ago first, and those it never played before them.
// With A played at 2000, C at 1000 and B never, the result is B, C, A. Unknown ids are left out
// and repeated ones appear once, so the result can be shorter than the input.
std::vector<std::string> SqliteStorage::order_by_last_play(int64_t account_id,
                                                           const std::vector<std::string>& audio_ids)
{
    const std::scoped_lock lock(mutex);
    // The account test belongs to the join: in the WHERE clause it would drop samples the account
    // never played. For equal times the later inserted play counts as more recent, and the audio
    // id settles what remains.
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

#include "storage/PostgresStorage.h"

#include "domain/Clock.h"
#include "storage/PostgresMigrations.h"
#include "storage/LikePattern.h"

#include <nlohmann/json.hpp>
#include <pqxx/binarystring>
#include <pqxx/nontransaction>
#include <pqxx/prepared_statement>
#include <pqxx/transaction>
#include <pqxx/result>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace vantrel::server
{
namespace
{
// The start-up lock (two-number form: apart from the one-number keys of rate limits).
constexpr const char* lock_alone = "SELECT pg_advisory_lock(1986098804, 1)";
constexpr const char* unlock_alone = "SELECT pg_advisory_unlock(1986098804, 1)";

constexpr const char* sample_columns =
    "SELECT s.id, s.audio_id, s.name, s.kind, s.bpm, s.duration_seconds, s.sample_rate, s.channels FROM samples s ";

Sample read_sample(const pqxx::row& row)
{
    Sample sample;
    sample.id = row[0].as<int64_t>();
    sample.audio_id = row[1].as<std::string>();
    sample.name = row[2].as<std::string>();
    sample.kind = parse_kind(row[3].as<std::string>()).value_or(SampleKind::oneshot);
    if (!row[4].is_null())
        sample.bpm = row[4].as<double>();
    sample.duration_seconds = row[5].as<double>();
    sample.sample_rate = row[6].as<int>();
    sample.channels = row[7].as<int>();
    return sample;
}

pqxx::binarystring bytes(const std::string& value)
{
    return pqxx::binarystring(value);
}

// The runs of a text between ASCII spaces and punctuation; other bytes (UTF-8 included)
// belong to a run.
std::vector<std::string> runs_of(const std::string& text)
{
    std::vector<std::string> runs(1);
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || std::isalnum(byte))
            runs.back() += c;
        else if (!runs.back().empty())
            runs.emplace_back();
    }
    if (runs.back().empty())
        runs.pop_back();
    return runs;
}

// How a search reads its rows: in name order through the name index (the walk), as the
// trigram index finds them (the matches), or the matches among a sixteenth of the
// samples, through a trigram index of their own (the probe).
enum class Reading
{
    walk,
    matches,
    probe
};

// Whether a text is matched through search_text (else through the name and each tag).
bool in_search_text(const SampleQuery& query)
{
    return query.text.find(PostgresStorage::search_separator) == std::string::npos;
}

// A probe pays when its index can narrow the text down, which takes a trigram.
bool worth_probing(const SampleQuery& query)
{
    const auto runs = runs_of(query.text);
    return !query.text.empty() && in_search_text(query) && !query.tag
        && std::any_of(runs.begin(), runs.end(), [](const std::string& run) { return run.size() >= 3; });
}

// Only the clauses a query uses, numbered as they come; every value is bound. A tag's
// samples are read from its rows, in name order, joined to the samples only when the
// query asks more of them.
struct SearchSql
{
    std::string from_where;
    std::string name = "s.name";
    std::string id = "s.id";
    std::vector<std::string> values;

    std::string bound(std::string value)
    {
        values.push_back(std::move(value));
        std::string placeholder = "$";
        return placeholder += std::to_string(values.size());
    }

    SearchSql(const SampleQuery& query, Reading reading)
    {
        std::string text;
        // pg_trgm asks the index for every trigram of a pattern, those padded at the edges
        // of its words too ("ae ", "  p", " pl"), which are among the most frequent. With
        // two words or more, each of three bytes or more, the index is asked for the words
        // alone, anywhere, and the whole text is checked on the rows it finds.
        std::string words;
        if (!query.text.empty() && in_search_text(query))
        {
            const auto pattern = bound(like_pattern_containing(query.text));
            text = "AND s.search_text ILIKE " + pattern + " ";
            const auto runs = runs_of(query.text);
            if (reading != Reading::walk && !query.tag && runs.size() > 1
                && std::all_of(runs.begin(), runs.end(), [](const std::string& run) { return run.size() >= 3; }))
                for (const auto& run : runs)
                    words += "AND s.search_text ILIKE " + bound(like_pattern_containing(run)) + " ";
        }
        else if (!query.text.empty())
        {
            // Text with the separator in it could match across a name and a tag.
            const auto pattern = bound(like_pattern_containing(query.text));
            text = "AND (s.name ILIKE " + pattern + " OR s.id IN (SELECT sample_id FROM sample_tags WHERE tag ILIKE "
                + pattern + ")) ";
        }
        std::string rest;
        if (query.kind)
            rest += "AND s.kind = " + bound(kind_name(*query.kind)) + " ";
        if (query.bpm_min)
            rest += "AND s.bpm >= " + bound(pqxx::to_string(*query.bpm_min)) + "::float8 ";
        if (query.bpm_max)
            rest += "AND s.bpm <= " + bound(pqxx::to_string(*query.bpm_max)) + "::float8 ";
        // The same expression as the probe index's condition, so that the planner sees it holds.
        if (reading == Reading::probe)
            rest += "AND s.id % 16 = 0 ";
        if (query.tag)
        {
            name = "t.name";
            id = "t.sample_id";
            from_where = text.empty() && rest.empty() ? "FROM sample_tags t "
                                                      : "FROM sample_tags t JOIN samples s ON s.id = t.sample_id ";
            from_where += "WHERE t.tag = " + bound(*query.tag) + " " + text + rest;
        }
        else if (words.empty())
            from_where = "FROM samples s WHERE TRUE " + text + rest;
        else
            // OFFSET 0 keeps the whole text's clause out of the index scan.
            from_where = "FROM (SELECT s.id, s.name, s.search_text FROM samples s WHERE TRUE " + words + rest
                + "OFFSET 0) s WHERE TRUE " + text;
    }

    pqxx::result run(pqxx::transaction_base& work, const std::string& sql) const
    {
        return work.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
    }
};

// The condition of a live session row `s`, with $1 = now, $2 = idle and $3 = lifetime in ms:
// its own limits, and a child's parent live by the same limits and top-level, so that a
// child ends with its parent however the parent ended, and a chain ends at its top.
constexpr const char* live_session =
    "NOT s.revoked AND s.last_used_at > $1::bigint - $2::bigint AND s.created_at > $1::bigint - $3::bigint "
    "AND (s.parent_id IS NULL OR EXISTS (SELECT 1 FROM sessions p WHERE p.id = s.parent_id AND p.parent_id IS NULL "
    "AND NOT p.revoked AND p.last_used_at > $1::bigint - $2::bigint AND p.created_at > $1::bigint - $3::bigint))";

int64_t idle_ms(const SessionLimits& limits)
{
    return limits.idle.count() * 1000;
}

int64_t lifetime_ms(const SessionLimits& limits)
{
    return limits.lifetime.count() * 1000;
}

int64_t insert_session(pqxx::work& work, int64_t account_id, const std::string& token_hash,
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
} // namespace

std::string PostgresStorage::search_text_of(const std::string& name, const std::vector<std::string>& tags)
{
    auto text = name;
    for (const auto& tag : tags)
        (text += search_separator) += tag;
    return text;
}

namespace
{
// Work under the start-up lock; closing the connection would also end it, should the
// unlock itself fail.
void holding_startup_lock(pqxx::connection& connection, const std::function<void()>& work)
{
    pqxx::nontransaction(connection).exec(lock_alone);
    try
    {
        work();
    }
    catch (...)
    {
        pqxx::nontransaction(connection).exec(unlock_alone);
        throw;
    }
    pqxx::nontransaction(connection).exec(unlock_alone);
}
} // namespace

PostgresStorage::PostgresStorage(const std::string& database_url, int connections, std::chrono::milliseconds patience,
                                 DatabaseTimeouts timeouts)
    : url(PostgresPool::connection_string(database_url)), pool(database_url, connections, patience, timeouts)
{
    // A schema step may rightly take long on a big catalogue, and the lock waits for
    // another instance's steps.
    pool.with_unhurried([this](pqxx::connection& connection) {
        holding_startup_lock(connection, [&] { version = migrate(connection); });
    });
}

void PostgresStorage::while_alone(const std::function<void()>& work)
{
    // A connection outside the pool: the work uses the pool, which may hold only one.
    pqxx::connection connection(url);
    holding_startup_lock(connection, work);
}

std::optional<int64_t> PostgresStorage::create_account(const std::string& email, const std::string& password_hash)
{
    return run<std::optional<int64_t>>([&](pqxx::work& work) -> std::optional<int64_t> {
        const auto rows =
            work.exec_params("INSERT INTO accounts (email, password_hash, created_at) VALUES ($1, $2, $3) "
                             "ON CONFLICT (email) DO NOTHING RETURNING id",
                             email, password_hash, unix_ms_now());
        if (rows.empty())
            return std::nullopt;
        return rows[0][0].as<int64_t>();
    });
}

std::optional<Account> PostgresStorage::find_account(const std::string& email)
{
    return run<std::optional<Account>, pqxx::nontransaction>([&](pqxx::nontransaction& work) -> std::optional<Account> {
        const auto rows = work.exec_params("SELECT id, email, password_hash FROM accounts WHERE email = $1", email);
        if (rows.empty())
            return std::nullopt;
        return Account{rows[0][0].as<int64_t>(), rows[0][1].as<std::string>(), rows[0][2].as<std::string>()};
    });
}

std::optional<Account> PostgresStorage::find_account(int64_t account_id)
{
    return run<std::optional<Account>, pqxx::nontransaction>([&](pqxx::nontransaction& work) -> std::optional<Account> {
        const auto rows = work.exec_params("SELECT id, email, password_hash FROM accounts WHERE id = $1", account_id);
        if (rows.empty())
            return std::nullopt;
        return Account{rows[0][0].as<int64_t>(), rows[0][1].as<std::string>(), rows[0][2].as<std::string>()};
    });
}

int64_t PostgresStorage::change_password(int64_t account_id, const std::string& password_hash,
                                         const std::string& new_token_hash)
{
    return run<int64_t>([&](pqxx::work& work) {
        work.exec_params("UPDATE accounts SET password_hash = $1 WHERE id = $2", password_hash, account_id);
        work.exec_params("UPDATE sessions SET revoked = TRUE WHERE account_id = $1", account_id);
        return insert_session(work, account_id, new_token_hash, std::nullopt, {});
    });
}

int64_t PostgresStorage::create_session(int64_t account_id, const std::string& token_hash)
{
    return run<int64_t>(
        [&](pqxx::work& work) { return insert_session(work, account_id, token_hash, std::nullopt, {}); });
}

std::optional<int64_t> PostgresStorage::create_child_session(int64_t parent_id, const std::string& client,
                                                             const std::string& token_hash, const SessionLimits& limits,
                                                             int max_children)
{
    return run<std::optional<int64_t>>([&](pqxx::work& work) -> std::optional<int64_t> {
        // The parent's row is locked, so two requests for one parent take turns.
        const auto parent = work.exec_params(std::string("SELECT s.account_id FROM sessions s WHERE s.id = $4 AND "
                                                         "s.parent_id IS NULL AND ")
                                                 + live_session + " FOR UPDATE OF s",
                                             unix_ms_now(), idle_ms(limits), lifetime_ms(limits), parent_id);
        if (parent.empty())
            return std::nullopt;
        const auto account_id = parent[0][0].as<int64_t>();
        work.exec_params("UPDATE sessions SET revoked = TRUE WHERE parent_id = $1 AND client = $2", parent_id, client);
        // Keep room for the new one: only the newest max_children - 1 others stay.
        work.exec_params("UPDATE sessions SET revoked = TRUE WHERE id IN (SELECT id FROM sessions WHERE "
                         "parent_id = $1 AND NOT revoked ORDER BY id DESC OFFSET $2)",
                         parent_id, std::max(max_children - 1, 0));
        return insert_session(work, account_id, token_hash, parent_id, client);
    });
}

std::optional<Session> PostgresStorage::use_session(const std::string& token_hash, const SessionLimits& limits)
{
    return run<std::optional<Session>>([&](pqxx::work& work) -> std::optional<Session> {
        const auto rows = work.exec_params(std::string("UPDATE sessions AS s SET last_used_at = $1 WHERE "
                                                       "s.token_hash = $4 AND ")
                                               + live_session + " RETURNING id, account_id",
                                           unix_ms_now(), idle_ms(limits), lifetime_ms(limits), bytes(token_hash));
        if (rows.empty())
            return std::nullopt;
        return Session{rows[0][0].as<int64_t>(), rows[0][1].as<int64_t>()};
    });
}

bool PostgresStorage::session_live(int64_t session_id, const SessionLimits& limits)
{
    return run<bool, pqxx::nontransaction>([&](pqxx::nontransaction& work) {
        return !work.exec_params(std::string("SELECT 1 FROM sessions s WHERE s.id = $4 AND ") + live_session,
                                 unix_ms_now(), idle_ms(limits), lifetime_ms(limits), session_id)
                    .empty();
    });
}

bool PostgresStorage::is_child_session(int64_t session_id)
{
    return run<bool, pqxx::nontransaction>([&](pqxx::nontransaction& work) {
        return !work.exec_params("SELECT 1 FROM sessions WHERE id = $1 AND parent_id IS NOT NULL", session_id).empty();
    });
}

void PostgresStorage::revoke_session(int64_t session_id)
{
    run<bool>([&](pqxx::work& work) {
        work.exec_params("UPDATE sessions SET revoked = TRUE WHERE id = $1 OR parent_id = $1", session_id);
        return true;
    });
}

std::optional<int64_t> PostgresStorage::add_sample(const Sample& sample, const Peaks& peaks)
{
    return run<std::optional<int64_t>>([&](pqxx::work& work) -> std::optional<int64_t> {
        const auto rows = work.exec_params(
            "INSERT INTO samples (audio_id, name, kind, bpm, duration_seconds, sample_rate, channels, created_at, "
            "search_text) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (audio_id) DO NOTHING RETURNING id",
            sample.audio_id, sample.name, std::string(kind_name(sample.kind)), sample.bpm, sample.duration_seconds,
            sample.sample_rate, sample.channels, unix_ms_now(), search_text_of(sample.name, sample.tags));
        if (rows.empty())
            return std::nullopt;
        const auto id = rows[0][0].as<int64_t>();
        work.exec_params("INSERT INTO sample_peaks (sample_id, points, peaks) VALUES ($1, $2, $3)", id, peaks.points,
                         pqxx::binarystring(peaks.min_max.data(), peaks.min_max.size() * sizeof(float)));
        for (const auto& tag : sample.tags)
            work.exec_params(
                "INSERT INTO sample_tags (sample_id, tag, name) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING", id, tag,
                sample.name);
        return id;
    });
}

namespace
{
// To an array literal "{1,2": our own numbers only.
void append_id(std::string& array, int64_t id)
{
    if (array.size() > 1)
        array += ',';
    array += std::to_string(id);
}

void load_tags(pqxx::transaction_base& work, std::vector<Sample>& samples)
{
    if (samples.empty())
        return;
    std::map<int64_t, Sample*> by_id;
    std::string ids = "{";
    for (auto& sample : samples)
    {
        by_id[sample.id] = &sample;
        append_id(ids, sample.id);
    }
    ids += "}";
    for (const auto& row :
         work.exec_params("SELECT sample_id, tag FROM sample_tags WHERE sample_id = ANY($1::bigint[]) "
                          "ORDER BY tag COLLATE \"C\"",
                          ids))
        by_id.at(row[0].as<int64_t>())->tags.push_back(row[1].as<std::string>());
}
} // namespace

std::optional<Sample> PostgresStorage::find_one(const std::string& where, const std::string& value)
{
    return run<std::optional<Sample>, pqxx::nontransaction>([&](pqxx::nontransaction& work) -> std::optional<Sample> {
        const auto rows = work.exec_params(sample_columns + where, value);
        if (rows.empty())
            return std::nullopt;
        std::vector<Sample> found{read_sample(rows[0])};
        load_tags(work, found);
        return std::move(found.front());
    });
}

std::optional<Sample> PostgresStorage::find_sample(int64_t sample_id)
{
    return find_one("WHERE s.id = $1::bigint", std::to_string(sample_id));
}

std::optional<Sample> PostgresStorage::find_sample_by_audio(const std::string& audio_id)
{
    return find_one("WHERE s.audio_id = $1", audio_id);
}

SamplePage PostgresStorage::search_samples(const SampleQuery& query)
{
    return run<SamplePage, pqxx::read_transaction>([&](pqxx::read_transaction& work) {
        SamplePage page;
        // The planner reads a common word's many matches as a reason to scan the table
        // until it has enough; the filter's index finds them several times faster.
        work.exec("SET LOCAL enable_seqscan = off");
        const auto cap = std::to_string(query.count_limit + 1);
        // A common word's matches, all through the trigram index, cost more than the rest
        // of the search (tens of thousands of rows for a count that stops at a thousand):
        // one past the count limit among a sixteenth of the samples are enough, and cost
        // a sixteenth.
        bool many = false;
        if (worth_probing(query))
        {
            SearchSql probe(query, Reading::probe);
            const auto limit = probe.bound(cap);
            const auto found = probe.run(
                work, "SELECT count(*) FROM (SELECT 1 " + probe.from_where + "LIMIT " + limit + "::bigint) m");
            many = found[0][0].as<int64_t>() > query.count_limit;
        }
        // Else the matches up to one past the count limit, through the filter's index: when
        // that is all of them, they are the count and, sorted here, the page; one index scan.
        std::vector<std::pair<std::string, int64_t>> matches;
        if (!many)
        {
            SearchSql found(query, Reading::matches);
            const auto limit = found.bound(cap);
            for (const auto& row : found.run(work,
                                             "SELECT " + found.name + ", " + found.id + " " + found.from_where
                                                 + "LIMIT " + limit + "::bigint"))
                matches.emplace_back(row[0].as<std::string>(), row[1].as<int64_t>());
            many = static_cast<int64_t>(matches.size()) > query.count_limit;
        }
        const auto counted = static_cast<int64_t>(matches.size());
        page.total = many ? query.count_limit : counted;
        page.total_exact = !many;

        std::string ids = "{";
        if (!many)
        {
            // Bytewise, as COLLATE "C" orders them.
            std::sort(matches.begin(), matches.end());
            const auto first = std::min(std::max<int64_t>(query.offset, 0), counted);
            const auto last = std::min(first + std::max<int64_t>(query.limit, 0), counted);
            for (auto i = first; i < last; ++i)
                append_id(ids, matches[static_cast<size_t>(i)].second);
        }
        else
        {
            // Many matches: a walk in name order that stops when the page is full (the
            // planner cannot tell a common word's pattern from a rare one's).
            work.exec("SET LOCAL enable_bitmapscan = off");
            SearchSql walk(query, Reading::walk);
            const auto limit = walk.bound(std::to_string(query.limit));
            const auto offset = walk.bound(std::to_string(query.offset));
            for (const auto& row :
                 walk.run(work,
                          "SELECT " + walk.id + " " + walk.from_where + "ORDER BY " + walk.name + " COLLATE \"C\", "
                              + walk.id + " LIMIT " + limit + "::bigint OFFSET " + offset + "::bigint"))
                append_id(ids, row[0].as<int64_t>());
        }
        ids += "}";
        for (const auto& row : work.exec_params(
                 std::string(sample_columns) + "WHERE s.id = ANY($1::bigint[]) ORDER BY s.name COLLATE \"C\", s.id",
                 ids))
            page.items.push_back(read_sample(row));
        load_tags(work, page.items);
        return page;
    });
}

std::optional<Peaks> PostgresStorage::sample_peaks(int64_t sample_id)
{
    return run<std::optional<Peaks>, pqxx::nontransaction>([&](pqxx::nontransaction& work) -> std::optional<Peaks> {
        const auto rows = work.exec_params("SELECT s.channels, p.points, p.peaks FROM samples s "
                                           "JOIN sample_peaks p ON p.sample_id = s.id WHERE s.id = $1",
                                           sample_id);
        if (rows.empty())
            return std::nullopt;
        Peaks peaks;
        peaks.channels = rows[0][0].as<int>();
        peaks.points = rows[0][1].as<int>();
        const pqxx::binarystring data(rows[0][2]);
        peaks.min_max.resize(data.size() / sizeof(float));
        std::memcpy(peaks.min_max.data(), data.data(), peaks.min_max.size() * sizeof(float));
        return peaks;
    });
}

int64_t PostgresStorage::sample_count()
{
    return run<int64_t, pqxx::nontransaction>(
        [](pqxx::nontransaction& work) { return work.exec1("SELECT COUNT(*) FROM samples")[0].as<int64_t>(); });
}

void PostgresStorage::record_play(int64_t account_id, int64_t sample_id, int64_t played_at_ms)
{
    run<bool>([&](pqxx::work& work) {
        work.exec_params("INSERT INTO plays (account_id, sample_id, played_at) SELECT $1, id, $2 FROM samples "
                         "WHERE id = $3",
                         account_id, played_at_ms, sample_id);
        return true;
    });
}

std::vector<std::string> PostgresStorage::order_by_last_play(int64_t account_id,
                                                             const std::vector<std::string>& audio_ids)
{
    return run<std::vector<std::string>, pqxx::nontransaction>([&](pqxx::nontransaction& work) {
        std::vector<std::string> ordered;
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

namespace
{
// Idle keys' events are swept now and then; every budget's window is far shorter.
constexpr int64_t event_sweep_interval = 1000;
constexpr int64_t event_lifetime_ms = 24 * 3600 * 1000;

// Callers of one key take turns, on this instance and every other.
void lock_key(pqxx::work& work, const std::string& key)
{
    work.exec_params("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", key);
}
} // namespace

void PostgresStorage::insert_event(pqxx::work& work, const std::string& key, int64_t now)
{
    work.exec_params("INSERT INTO rate_events (key, at_ms) VALUES ($1, $2)", key, now);
    if (++events_written % event_sweep_interval == 0)
        work.exec_params("DELETE FROM rate_events WHERE at_ms < $1", now - event_lifetime_ms);
}

std::optional<std::chrono::milliseconds> PostgresStorage::count_event(const std::string& key, int limit,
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
                insert_event(work, key, now);
            return std::nullopt;
        });
}

void PostgresStorage::record_event(const std::string& key)
{
    run<bool>([&](pqxx::work& work) {
        insert_event(work, key, unix_ms_now());
        return true;
    });
}

void PostgresStorage::remove_latest_event(const std::string& key)
{
    run<bool>([&](pqxx::work& work) {
        lock_key(work, key);
        work.exec_params("DELETE FROM rate_events WHERE id = "
                         "(SELECT id FROM rate_events WHERE key = $1 ORDER BY at_ms DESC, id DESC LIMIT 1)",
                         key);
        return true;
    });
}

void PostgresStorage::clear_events(const std::string& key)
{
    run<bool>([&](pqxx::work& work) {
        work.exec_params("DELETE FROM rate_events WHERE key = $1", key);
        return true;
    });
}
} // namespace vantrel::server

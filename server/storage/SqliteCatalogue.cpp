/*
 * Stores samples with their peaks and tags, and reads them back singly, by a list of ids or as
 * pages of a search. Reading goes in two stages: read_sample turns a row into a sample without
 * tags, and load_tags then fills in the tags for the whole batch with one query. A search builds
 * its WHERE text and binds its values in two separate functions that have to agree. Public lookups
 * take the shared mutex, while read_samples and load_tags take none and rely on the caller holding
 * it.
 */
#include "storage/SqliteStores.h"

#include "domain/Clock.h"
#include "storage/LikePattern.h"
#include "storage/StoreCommon.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <map>

namespace vantrel::server
{
namespace
{
// Columns are read by position, so these numbers must follow the order in sample_columns. A kind
// that cannot be parsed falls back to oneshot, and the tags are left for load_tags.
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
    if (!row.is_null(8))
        sample.bpm_source = analysis::parse_tempo_source(row.text(8));
    // A key needs both its tonic and its mode; with either one NULL the sample has no key.
    if (!row.is_null(9) && !row.is_null(10))
        sample.key = analysis::MusicalKey{static_cast<int>(row.integer(9)), row.integer(10) != 0};
    // The note alone is enough for a root: missing cents count as 0.
    if (!row.is_null(11))
        sample.root = analysis::RootNote{static_cast<int>(row.integer(11)),
                                         row.is_null(12) ? 0.0f : static_cast<float>(row.real(12))};
    if (!row.is_null(13))
        sample.loudness_lufs = row.real(13);
    return sample;
}

// Only the clauses a query uses, so that SQLite can pick an index for them; the values
// are bound by number (?1 to ?5, ?9 to ?11) whatever clauses are present.
std::string search_filter(const SampleQuery& query)
{
    // The constant condition lets each clause start with AND. Each piece also ends in a space,
    // because more SQL is joined straight on to it.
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
    if (query.key)
        where += "AND s.key_tonic = ?9 AND s.key_minor = ?10 ";
    if (query.root_note)
        where += "AND s.root_note = ?11 ";
    return where;
}

// The conditions must match those of search_filter one for one: a clause whose value stayed
// unbound would compare with NULL and match no sample. Numbers 6 to 8 are left for search itself,
// which binds the page limit, the offset and the count limit there.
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
    if (query.key)
        statement.bind(9, int64_t{query.key->tonic}).bind(10, int64_t{query.key->minor ? 1 : 0});
    if (query.root_note)
        statement.bind(11, int64_t{*query.root_note});
}

std::optional<int64_t> optional_integer(const std::optional<int>& value)
{
    return value ? std::optional<int64_t>(*value) : std::nullopt;
}
} // namespace

std::optional<int64_t> SqliteCatalogue::add(const Sample& sample, const Peaks& peaks)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database
        .prepare("INSERT INTO samples (audio_id, name, kind, bpm, duration_seconds, sample_rate, channels, "
                 "created_at, bpm_source, key_tonic, key_minor, root_note, root_cents, loudness_lufs) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (audio_id) DO NOTHING")
        .bind(1, sample.audio_id)
        .bind(2, sample.name)
        .bind(3, std::string_view(kind_name(sample.kind)))
        .bind(4, sample.bpm)
        .bind(5, sample.duration_seconds)
        .bind(6, int64_t{sample.sample_rate})
        .bind(7, int64_t{sample.channels})
        .bind(8, unix_ms_now())
        .bind(9,
              sample.bpm_source ? std::optional<std::string_view>(analysis::tempo_source_name(*sample.bpm_source))
                                : std::nullopt)
        .bind(10, optional_integer(sample.key ? std::optional(sample.key->tonic) : std::nullopt))
        .bind(11, optional_integer(sample.key ? std::optional(sample.key->minor ? 1 : 0) : std::nullopt))
        .bind(12, optional_integer(sample.root ? std::optional(sample.root->midi_note) : std::nullopt))
        .bind(13, sample.root ? std::optional(double{sample.root->cents}) : std::nullopt)
        .bind(14, sample.loudness_lufs)
        .run();
    // The audio is already in the catalogue. Its stored name, tags and peaks stay as they are, and
    // the caller gets no id.
    if (database.changes() == 0)
        return std::nullopt;
    // The id has to be taken now, before the inserts below can replace it as the last one.
    const auto id = database.last_insert_id();
    database.prepare("INSERT INTO sample_peaks (sample_id, points, peaks) VALUES (?, ?, ?)")
        .bind(1, id)
        .bind(2, int64_t{peaks.points})
        .bind_blob(3, peaks.min_max.data(), peaks.min_max.size() * sizeof(float))
        .run();
    // With OR IGNORE, a tag listed twice does not make the whole add fail.
    for (const auto& tag : sample.tags)
        database.prepare("INSERT OR IGNORE INTO sample_tags (sample_id, tag) VALUES (?, ?)")
            .bind(1, id)
            .bind(2, tag)
            .run();
    transaction.commit();
    return id;
}

// The caller must hold the mutex. The query returns rows in no promised order, so they pass
// through a map and are picked out in the order of ids; an id without a sample is skipped, so 7,
// 3, 9 with 3 missing gives 7, 9. The ids must be distinct, as each sample is moved out of the
// map.
std::vector<Sample> SqliteCatalogue::read_samples(SqliteDatabase& database, const std::vector<int64_t>& ids)
{
    auto list = nlohmann::json::array();
    for (const auto id : ids)
        list.push_back(id);
    std::map<int64_t, Sample> by_id;
    // The ids travel as one JSON text in a single parameter, so the SQL stays the same and the
    // number of ids is not held to SQLite's limit on parameters.
    auto rows = database.prepare(std::string(sample_columns) + "WHERE s.id IN (SELECT value FROM json_each(?))");
    rows.bind(1, list.dump());
    while (rows.step())
    {
        auto sample = read_sample(rows);
        by_id.emplace(sample.id, std::move(sample));
    }
    std::vector<Sample> samples;
    for (const auto id : ids)
        if (const auto found = by_id.find(id); found != by_id.end())
            samples.push_back(std::move(found->second));
    load_tags(database, samples);
    return samples;
}

// The where text becomes part of the SQL, so it must be fixed text with placeholders; the values
// themselves go in through bind.
std::optional<Sample> SqliteCatalogue::find_one(const char* where, const std::function<void(SqliteStatement&)>& bind)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare(std::string(sample_columns) + where);
    bind(row);
    if (!row.step())
        return std::nullopt;
    std::vector<Sample> found{read_sample(row)};
    load_tags(database, found);
    return std::move(found.front());
}

std::optional<Sample> SqliteCatalogue::find(int64_t sample_id)
{
    return find_one("WHERE s.id = ?", [&](SqliteStatement& row) { row.bind(1, sample_id); });
}

std::optional<Sample> SqliteCatalogue::find_by_audio(const std::string& audio_id)
{
    return find_one("WHERE s.audio_id = ?", [&](SqliteStatement& row) { row.bind(1, audio_id); });
}

SamplePage SqliteCatalogue::search(const SampleQuery& query)
{
    const std::scoped_lock lock(mutex);
    SamplePage page;
    const auto filter = search_filter(query);
    // The inner LIMIT stops the count one past the limit, which is enough to tell whether the
    // total is exact. With a limit of 1000, 1001 matches or more give a total of 1000 that is not
    // exact, while 1000 matches give an exact 1000.
    auto count = database.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM samples s " + filter + "LIMIT ?8)");
    bind_search(count, query);
    count.bind(8, query.count_limit + 1);
    count.step();
    page.total = std::min(count.integer(0), query.count_limit);
    page.total_exact = count.integer(0) <= query.count_limit;

    // The id settles the order among samples of the same name; without it such samples could move
    // between pages and be shown twice or missed.
    auto rows = database.prepare(sample_columns + filter + "ORDER BY s.name, s.id LIMIT ?6 OFFSET ?7");
    bind_search(rows, query);
    rows.bind(6, query.limit).bind(7, query.offset);
    while (rows.step())
        page.items.push_back(read_sample(rows));
    load_tags(database, page.items);
    return page;
}

// Appends to the tags already present, so samples should arrive without any. The map points into
// the vector, which must not be resized while the rows are read. Sorting the whole query by tag
// leaves the tags of each sample in order too.
void SqliteCatalogue::load_tags(SqliteDatabase& database, std::vector<Sample>& samples)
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
    // The query returns only ids that were put in the map, so at finds its entry.
    while (rows.step())
        by_id.at(rows.integer(0))->tags.push_back(rows.text(1));
}

std::optional<Peaks> SqliteCatalogue::peaks(int64_t sample_id)
{
    const std::scoped_lock lock(mutex);
    // The inner join means that a sample without stored peaks gives no result, just as an unknown
    // id does.
    auto row = database.prepare(
        "SELECT s.channels, p.points, p.peaks FROM samples s JOIN sample_peaks p ON p.sample_id = s.id WHERE s.id = ?");
    row.bind(1, sample_id);
    if (!row.step())
        return std::nullopt;
    Peaks peaks;
    peaks.channels = static_cast<int>(row.integer(0));
    peaks.points = static_cast<int>(row.integer(1));
    const auto bytes = row.blob(2);
    // The number of floats comes from the blob's size, so 800 bytes give 200 values, and leftover
    // bytes too few for a float are dropped. Copying the bytes avoids reading floats from memory
    // that may not be aligned for them.
    peaks.min_max.resize(bytes.size() / sizeof(float));
    std::memcpy(peaks.min_max.data(), bytes.data(), peaks.min_max.size() * sizeof(float));
    return peaks;
}

int64_t SqliteCatalogue::count()
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare("SELECT COUNT(*) FROM samples");
    row.step();
    return row.integer(0);
}
} // namespace vantrel::server

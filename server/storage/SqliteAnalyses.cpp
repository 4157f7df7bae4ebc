/*
 * Hands out samples that need analysis, stores the results and answers searches for similar
 * sounds. A worker's path is claim, which marks samples with a time, and then store, which writes
 * the results with their version and clears the mark; a sample whose mark grows too old can be
 * claimed again. The state lies in the samples and sample_analysis tables, reached under the
 * shared connection's mutex. Samples are read through SqliteCatalogue's static helper, which works
 * under the lock already held.
 */
#include "storage/SqliteStores.h"

#include "domain/Clock.h"
#include "storage/StoreCommon.h"

#include <algorithm>
#include <queue>
#include <utility>

namespace vantrel::server
{
namespace
{
// The value is worked out even when absent, which is why callers pass a 0 in that case; it is
// dropped here and the column becomes NULL.
std::optional<int64_t> optional_integer(bool present, int value)
{
    return present ? std::optional<int64_t>(value) : std::nullopt;
}
} // namespace

// A missing key or root is written as NULL, so nothing of an earlier analysis lingers beside the
// new one. The version and the cleared claim are set in the same update, which takes the sample
// out of the queue for that version.
void SqliteAnalyses::store(int64_t sample_id, const analysis::SampleAnalysis& analysis, int version)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database
        .prepare("UPDATE samples SET kind = ?, bpm = ?, bpm_source = ?, key_tonic = ?, key_minor = ?, root_note = ?, "
                 "root_cents = ?, loudness_lufs = ?, analysis_version = ?, analysis_claimed_at = NULL WHERE id = ?")
        .bind(1, std::string_view(kind_name(analysis.loop ? SampleKind::loop : SampleKind::oneshot)))
        .bind(2, analysis.bpm)
        .bind(3,
              analysis.bpm_source ? std::optional<std::string_view>(analysis::tempo_source_name(*analysis.bpm_source))
                                  : std::nullopt)
        .bind(4, optional_integer(analysis.key.has_value(), analysis.key ? analysis.key->tonic : 0))
        .bind(5, optional_integer(analysis.key.has_value(), analysis.key && analysis.key->minor ? 1 : 0))
        .bind(6, optional_integer(analysis.root.has_value(), analysis.root ? analysis.root->midi_note : 0))
        .bind(7, analysis.root ? std::optional(double{analysis.root->cents}) : std::nullopt)
        .bind(8, analysis.loudness_lufs)
        .bind(9, int64_t{version})
        .bind(10, sample_id)
        .run();
    // The sample no longer exists or never did, so there is no row for the vectors to belong to.
    if (database.changes() == 0)
        return;
    const auto onsets = onset_bytes(analysis.onsets);
    const auto similarity = float_bytes(analysis.similarity);
    database
        .prepare("INSERT INTO sample_analysis (sample_id, onsets, similarity) VALUES (?, ?, ?) "
                 "ON CONFLICT (sample_id) DO UPDATE SET onsets = excluded.onsets, similarity = excluded.similarity")
        .bind(1, sample_id)
        .bind_blob(2, onsets.data(), onsets.size())
        .bind_blob(3, similarity.data(), similarity.size())
        .run();
    transaction.commit();
}

std::optional<StoredAnalysis> SqliteAnalyses::find(int64_t sample_id)
{
    const std::scoped_lock lock(mutex);
    // The catalogue's own find would lock the same mutex again, which a std::mutex does not allow;
    // the static helper takes no lock.
    auto samples = SqliteCatalogue::read_samples(database, {sample_id});
    if (samples.empty())
        return std::nullopt;
    StoredAnalysis stored{std::move(samples.front()), {}, {}, {}};
    // The LEFT JOIN keeps a sample that has no analysis row yet; its onsets and similarity come
    // back NULL and stay empty in the result.
    auto row = database.prepare("SELECT s.analysis_version, a.onsets, a.similarity FROM samples s "
                                "LEFT JOIN sample_analysis a ON a.sample_id = s.id WHERE s.id = ?");
    row.bind(1, sample_id);
    if (row.step())
    {
        if (!row.is_null(0))
            stored.version = static_cast<int>(row.integer(0));
        if (!row.is_null(1))
            stored.onsets = onsets_of(row.blob(1));
        if (!row.is_null(2))
            stored.similarity = floats_of(row.blob(2));
    }
    return stored;
}

// A scan of every vector of the query's length: SQLite serves one machine's library.
std::vector<Sample> SqliteAnalyses::similar(int64_t sample_id, int limit)
{
    const std::scoped_lock lock(mutex);
    auto own = database.prepare("SELECT similarity FROM sample_analysis WHERE sample_id = ?");
    own.bind(1, sample_id);
    // The limit is checked here because the loop below looks at the top of the queue once it is
    // full, and with a limit of 0 it would count as full while empty.
    if (!own.step() || limit <= 0)
        return {};
    const auto query = floats_of(own.blob(0));
    if (query.empty())
        return {};
    // The nearest so far, the farthest on top.
    std::priority_queue<std::pair<double, int64_t>> nearest;
    // The length of a blob is in bytes: a query of 64 floats is compared only with blobs of 256
    // bytes, so both vectors have the same number of values.
    auto rows = database.prepare("SELECT sample_id, similarity FROM sample_analysis "
                                 "WHERE sample_id <> ? AND length(similarity) = ?");
    rows.bind(1, sample_id).bind(2, static_cast<int64_t>(query.size() * sizeof(float)));
    while (rows.step())
    {
        // Pairs compare by distance first and then by sample id, so of two equally distant samples
        // the one with the lower id is preferred.
        const std::pair candidate{squared_distance(query, floats_of(rows.blob(1))), rows.integer(0)};
        if (static_cast<int>(nearest.size()) < limit)
            nearest.push(candidate);
        else if (candidate < nearest.top())
        {
            nearest.pop();
            nearest.push(candidate);
        }
    }
    // The queue gives up its farthest entry first, so the ids are filled from the back: distances
    // popped as 9, 4, 1 end up as 1, 4, 9.
    std::vector<int64_t> ids(nearest.size());
    for (auto at = ids.rbegin(); at != ids.rend(); ++at, nearest.pop())
        *at = nearest.top().second;
    return SqliteCatalogue::read_samples(database, ids);
}

std::vector<AnalysisJob> SqliteAnalyses::claim(int version, int count, std::chrono::milliseconds claim_lifetime)
{
    const std::scoped_lock lock(mutex);
    // BEGIN IMMEDIATE: one process at a time picks and marks, so no two claim one sample.
    SqliteTransaction transaction(database);
    const auto now = unix_ms_now();
    // A sample without a version counts as version 0 and so comes first. A claim is free again
    // once its lifetime has passed: at time 100000 with a lifetime of 60000, marks of 40000 or
    // earlier no longer hold.
    auto rows = database.prepare("SELECT id, audio_id, name, bpm, bpm_source FROM samples "
                                 "WHERE coalesce(analysis_version, 0) < ?1 "
                                 "AND (analysis_claimed_at IS NULL OR analysis_claimed_at <= ?2) "
                                 "ORDER BY coalesce(analysis_version, 0), id LIMIT ?3");
    rows.bind(1, int64_t{version}).bind(2, now - claim_lifetime.count()).bind(3, int64_t{count});
    std::vector<AnalysisJob> jobs;
    while (rows.step())
    {
        AnalysisJob job{rows.integer(0), rows.text(1), rows.text(2), std::nullopt, std::nullopt};
        if (!rows.is_null(3))
            job.bpm = rows.real(3);
        if (!rows.is_null(4))
            job.bpm_source = analysis::parse_tempo_source(rows.text(4));
        jobs.push_back(std::move(job));
    }
    // Marking waits until the query has been read to its end, so the updates do not change rows
    // that it is still walking through.
    for (const auto& job : jobs)
        database.prepare("UPDATE samples SET analysis_claimed_at = ? WHERE id = ?")
            .bind(1, now)
            .bind(2, job.sample_id)
            .run();
    transaction.commit();
    return jobs;
}

int64_t SqliteAnalyses::unanalysed(int version)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare("SELECT COUNT(*) FROM samples WHERE coalesce(analysis_version, 0) < ?");
    row.bind(1, int64_t{version});
    // COUNT gives one row even for an empty table, so the result of step needs no check.
    row.step();
    return row.integer(0);
}
} // namespace vantrel::server

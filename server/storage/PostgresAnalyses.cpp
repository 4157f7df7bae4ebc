/*
 * Keeps the results of analysing samples in PostgreSQL, hands out the samples still to be analysed
 * and finds similar ones. A worker takes samples with claim and writes each result with store,
 * which sets the version that claim and unanalysed test. It also puts the vector in the group with
 * the nearest centre, while group_similar recomputes centres and memberships from the stored
 * vectors. A search in similar ranks the members of the nearest groups plus the vectors without a
 * group, so it works before the first grouping too.
 */
#include "storage/PostgresStores.h"

#include "analysis/Similarity.h"
#include "domain/Clock.h"
#include "storage/SimilarityGroups.h"
#include "storage/StoreCommon.h"

#include <fmt/format.h>
#include <pqxx/binarystring>
#include <pqxx/nontransaction>
#include <pqxx/result>
#include <pqxx/stream_to>
#include <pqxx/transaction>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace vantrel::server
{
namespace
{
// An array literal "{0.5,-1.25}" of our own finite numbers.
std::string real_array(const std::vector<float>& values)
{
    std::string array = "{";
    for (const auto value : values)
    {
        // Longer than the opening brace means an element is already there, so {0.5, -1.25} gets
        // one comma and an empty vector gives "{}".
        if (array.size() > 1)
            array += ',';
        // fmt's default form is the shortest text that reads back as the same float, so nothing is
        // lost on the way to the database.
        array += fmt::format("{}", value);
    }
    return array += "}";
}

// The database's text of a real[]: "{0.5,-1.25}".
std::vector<float> reals_of(const std::string& text)
{
    std::vector<float> values;
    const char* at = text.data() + (text.starts_with('{') ? 1 : 0);
    const char* end = text.data() + text.size();
    while (at < end && *at != '}')
    {
        float value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        // One element that is no number, such as NULL, empties the whole result: dropping just
        // that element would shift the later ones to wrong positions. Callers see the failure as a
        // wrong length.
        if (error != std::errc())
            return {};
        values.push_back(value);
        // Steps over the comma, at which from_chars would fail; after the last number, next is at
        // the closing brace and the loop ends.
        at = next < end && *next == ',' ? next + 1 : next;
    }
    return values;
}

// The most entries a cube holds (the extension's CUBE_MAX_DIM): longer vectors are not compared.
constexpr int largest_cube = 100;
// How many groups' members are ranked on the whole vector for each query: at a million
// samples (a thousand groups) catalogue_bench finds 0.89 of the exact ten nearest with it,
// in 15 ms at p95; more groups find more and take longer.
constexpr int similarity_groups_probed = 8;

AnalysisJob read_job(const pqxx::row& row)
{
    // Columns are read by position: id, audio_id, name, bpm, bpm_source, the order of the
    // RETURNING list in claim. Change both together.
    AnalysisJob job{row[0].as<int64_t>(), row[1].as<std::string>(), row[2].as<std::string>(), std::nullopt,
                    std::nullopt};
    if (!row[3].is_null())
        job.bpm = row[3].as<double>();
    if (!row[4].is_null())
        job.bpm_source = analysis::parse_tempo_source(row[4].as<std::string>());
    return job;
}
} // namespace

void PostgresAnalyses::store(int64_t sample_id, const analysis::SampleAnalysis& analysis, int version)
{
    run<bool>([&](pqxx::work& work) {
        // The version and the cleared claim are written in one statement. A result without a key,
        // root or tempo source writes NULL there, so an older analysis leaves no stale value
        // behind.
        const auto updated = work.exec_params(
            "UPDATE samples SET kind = $1, bpm = $2, bpm_source = $3, key_tonic = $4, key_minor = $5, root_note = $6, "
            "root_cents = $7, loudness_lufs = $8, analysis_version = $9, analysis_claimed_at = NULL WHERE id = $10",
            std::string(kind_name(analysis.loop ? SampleKind::loop : SampleKind::oneshot)), analysis.bpm,
            analysis.bpm_source ? std::optional<std::string>(analysis::tempo_source_name(*analysis.bpm_source))
                                : std::nullopt,
            analysis.key ? std::optional(analysis.key->tonic) : std::nullopt,
            analysis.key ? std::optional(analysis.key->minor) : std::nullopt,
            analysis.root ? std::optional(analysis.root->midi_note) : std::nullopt,
            analysis.root ? std::optional(analysis.root->cents) : std::nullopt, analysis.loudness_lufs, version,
            sample_id);
        // No such sample: stop here, as the insert below would break the foreign key to samples.
        // The caller of store is not told.
        if (updated.affected_rows() == 0)
            return false;
        const auto onsets = onset_bytes(analysis.onsets);
        // A vector joins the group of the nearest centre of its length, as grouping put it.
        work.exec_params("INSERT INTO sample_analysis (sample_id, onsets, similarity, similarity_group) "
                         "VALUES ($1, $2, $3::real[], (SELECT id FROM similarity_groups "
                         "WHERE cube_dim(centre) = cardinality($3::real[]) "
                         "ORDER BY centre <-> cube(($3::real[])::float8[]) LIMIT 1)) "
                         "ON CONFLICT (sample_id) DO UPDATE SET onsets = EXCLUDED.onsets, "
                         "similarity = EXCLUDED.similarity, similarity_group = EXCLUDED.similarity_group",
                         sample_id, pqxx::binarystring(onsets.data(), onsets.size()), real_array(analysis.similarity));
        return true;
    });
}

std::optional<StoredAnalysis> PostgresAnalyses::find(int64_t sample_id)
{
    return run<std::optional<StoredAnalysis>, pqxx::read_transaction>(
        [&](pqxx::read_transaction& work) -> std::optional<StoredAnalysis> {
            // Also loads the tags, and gives an empty list for an unknown id, which ends the
            // search before exec_params1, which throws unless it gets exactly one row.
            auto samples = PostgresCatalogue::read_samples(work, {sample_id});
            if (samples.empty())
                return std::nullopt;
            StoredAnalysis stored{std::move(samples.front()), {}, {}, {}};
            const auto row = work.exec_params1("SELECT s.analysis_version, a.onsets, a.similarity FROM samples s "
                                               "LEFT JOIN sample_analysis a ON a.sample_id = s.id WHERE s.id = $1",
                                               sample_id);
            if (!row[0].is_null())
                stored.version = row[0].as<int>();
            // The LEFT JOIN gives NULL for both columns when the sample has no analysis row;
            // onsets and similarity then stay empty.
            if (!row[1].is_null())
            {
                const pqxx::binarystring onsets(row[1]);
                stored.onsets = onsets_of(onsets.str());
            }
            if (!row[2].is_null())
                stored.similarity = reals_of(row[2].as<std::string>());
            return stored;
        });
}

std::vector<Sample> PostgresAnalyses::similar(int64_t sample_id, int limit)
{
    return run<std::vector<Sample>, pqxx::read_transaction>([&](pqxx::read_transaction& work) -> std::vector<Sample> {
        // Only a vector of 1 to 100 entries can be compared as a cube. A sample that has no
        // analysis, or a vector outside that range, gets an empty answer. The array comes back as
        // text and goes into the next query unparsed.
        const auto own = work.exec_params("SELECT similarity FROM sample_analysis WHERE sample_id = $1 "
                                          "AND cardinality(similarity) BETWEEN 1 AND $2",
                                          sample_id, largest_cube);
        if (own.empty() || limit <= 0)
            return {};
        // The members of the groups whose centres are nearest, and those stored since no
        // grouping (all of them before the first), ranked on the whole vector.
        std::vector<int64_t> ids;
        // A row has either a group or NULL, so the UNION ALL yields no sample twice. The length
        // test is needed again for the ungrouped rows, which may hold vectors of other lengths.
        // Ties in distance fall to the lower sample_id, which keeps the order stable.
        for (const auto& row : work.exec_params(
                 "WITH asked AS (SELECT $2::real[] AS vector, cube(($2::real[])::float8[]) AS point), "
                 "nearest_groups AS (SELECT id FROM similarity_groups, asked "
                 "WHERE cube_dim(centre) = cardinality(asked.vector) ORDER BY centre <-> asked.point LIMIT $3), "
                 "candidates AS (SELECT sample_id, similarity FROM sample_analysis "
                 "WHERE similarity_group IN (SELECT id FROM nearest_groups) "
                 "UNION ALL SELECT sample_id, similarity FROM sample_analysis WHERE similarity_group IS NULL) "
                 "SELECT sample_id FROM candidates, asked "
                 "WHERE sample_id <> $1 AND cardinality(similarity) = cardinality(asked.vector) "
                 "ORDER BY cube(similarity::float8[]) <-> asked.point, sample_id LIMIT $4",
                 sample_id, own[0][0].as<std::string>(), similarity_groups_probed, limit))
            ids.push_back(row[0].as<int64_t>());
        // read_samples keeps the order of ids, so the nearest sample stays first.
        return PostgresCatalogue::read_samples(work, ids);
    });
}

void PostgresAnalyses::group_similar(int members)
{
    pool.with_unhurried([&](pqxx::connection& connection) {
        pqxx::work work(connection);
        // Only vectors of exactly this length are grouped; k-means needs rows of one width.
        const auto length = static_cast<size_t>(analysis::similarity_dimensions);
        std::vector<int64_t> ids;
        VectorRows rows{length, {}};
        for (const auto& row : work.exec_params("SELECT sample_id, similarity FROM sample_analysis "
                                                "WHERE cardinality(similarity) = $1",
                                                static_cast<int>(length)))
        {
            const auto vector = reals_of(row[1].as<std::string>());
            if (vector.size() != length)
                continue;
            // The id and the vector are added together, or neither is: ids[i] must belong to row
            // i, which starts at i * length in the flat values.
            ids.push_back(row[0].as<int64_t>());
            rows.values.insert(rows.values.end(), vector.begin(), vector.end());
        }
        // Too few to group: every vector is read, as before the first grouping.
        const auto groups = members > 0 ? ids.size() / static_cast<size_t>(members) : 0;
        // With members at 1000, 10000 vectors make 10 groups, while 1500 make 1, which is below
        // two and so leaves the centres empty. A members of zero or less does the same without
        // dividing.
        const auto centres = groups >= 2 ? similarity_group_centres(rows, groups) : VectorRows{length, {}};
        const auto nearest = nearest_centres(rows, centres);
        // Old centres go and new ones come in one transaction, so a concurrent search sees the old
        // grouping until the commit.
        work.exec("DELETE FROM similarity_groups");
        // Each row written once: vectors of other lengths, or all when none are grouped,
        // belong to no group.
        work.exec_params("UPDATE sample_analysis SET similarity_group = NULL WHERE similarity_group IS NOT NULL "
                         "AND (cardinality(similarity) <> $1 OR $2)",
                         static_cast<int>(length), centres.count() == 0);
        if (centres.count() > 0)
        {
            {
                // An open stream occupies the transaction, so each stream has its own block and is
                // completed before the next statement runs.
                pqxx::stream_to stream(work, "similarity_groups", std::vector<std::string>{"id", "centre"});
                for (size_t c = 0; c < centres.count(); ++c)
                {
                    // The text form of a cube: a centre of 0.5 and -1.25 becomes "(0.5, -1.25)".
                    // The centre's index c is its id, the same number that nearest holds for each
                    // row.
                    std::string point = "(";
                    for (size_t d = 0; d < length; ++d)
                        point += fmt::format("{}{}", d > 0 ? ", " : "", centres.row(c)[d]);
                    stream << std::make_tuple(static_cast<int>(c), point + ")");
                }
                stream.complete();
            }
            // The memberships are streamed in bulk and applied by one joined update, not one
            // statement per sample. ON COMMIT DROP lets the next grouping on this connection
            // create the table again.
            work.exec("CREATE TEMPORARY TABLE grouped (sample_id BIGINT, similarity_group INTEGER) ON COMMIT DROP");
            {
                pqxx::stream_to stream(work, "grouped", std::vector<std::string>{"sample_id", "similarity_group"});
                for (size_t i = 0; i < ids.size(); ++i)
                    stream << std::make_tuple(ids[i], nearest[i]);
                stream.complete();
            }
            // IS DISTINCT FROM also matches rows whose group is still NULL, which <> would pass
            // over, and leaves rows already in the right group unwritten.
            work.exec("UPDATE sample_analysis a SET similarity_group = g.similarity_group FROM grouped g "
                      "WHERE a.sample_id = g.sample_id AND a.similarity_group IS DISTINCT FROM g.similarity_group");
        }
        // This transaction is opened here on a borrowed connection, so it needs its own commit;
        // without one the destructor rolls everything back.
        work.commit();
    });
}

std::vector<AnalysisJob> PostgresAnalyses::claim(int version, int count, std::chrono::milliseconds claim_lifetime)
{
    return run<std::vector<AnalysisJob>>([&](pqxx::work& work) {
        const auto now = unix_ms_now();
        // A sample another worker is claiming right now is passed over, not waited for.
        std::vector<AnalysisJob> jobs;
        // A claim lapses by age: with now at 1000000 and a lifetime of 60000, those stamped 940000
        // or earlier may be taken again. Samples never analysed count as version 0 and come first,
        // then the oldest versions. The coalesce expression is the one samples_to_analyse indexes.
        for (const auto& row :
             work.exec_params("UPDATE samples SET analysis_claimed_at = $1 WHERE id IN ("
                              "SELECT id FROM samples WHERE coalesce(analysis_version, 0) < $2 "
                              "AND (analysis_claimed_at IS NULL OR analysis_claimed_at <= $3) "
                              "ORDER BY coalesce(analysis_version, 0), id LIMIT $4 FOR UPDATE SKIP LOCKED) "
                              "RETURNING id, audio_id, name, bpm, bpm_source",
                              now, version, now - claim_lifetime.count(), count))
            jobs.push_back(read_job(row));
        // RETURNING promises no order, so the jobs are sorted here, by sample id and not by the
        // version order they were picked in.
        std::sort(jobs.begin(), jobs.end(),
                  [](const AnalysisJob& a, const AnalysisJob& b) { return a.sample_id < b.sample_id; });
        return jobs;
    });
}

int64_t PostgresAnalyses::unanalysed(int version)
{
    return run<int64_t, pqxx::nontransaction>([&](pqxx::nontransaction& work) {
        // Uses the same version test as claim but ignores claims, so samples being worked on count
        // until store sets their version.
        return work.exec_params1("SELECT COUNT(*) FROM samples WHERE coalesce(analysis_version, 0) < $1", version)[0]
            .as<int64_t>();
    });
}
} // namespace vantrel::server

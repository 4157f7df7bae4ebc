#include "storage/PostgresStores.h"

#include "domain/Clock.h"
#include "storage/StoreCommon.h"

#include <fmt/format.h>
#include <pqxx/binarystring>
#include <pqxx/nontransaction>
#include <pqxx/result>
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
        if (array.size() > 1)
            array += ',';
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
        if (error != std::errc())
            return {};
        values.push_back(value);
        at = next < end && *next == ',' ? next + 1 : next;
    }
    return values;
}

AnalysisJob read_job(const pqxx::row& row)
{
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
        if (updated.affected_rows() == 0)
            return false;
        const auto onsets = onset_bytes(analysis.onsets);
        // The index's cube is the vector's first entries; none without a vector.
        work.exec_params(fmt::format("INSERT INTO sample_analysis (sample_id, onsets, similarity, coarse) "
                                     "VALUES ($1, $2, $3::real[], CASE WHEN cardinality($3::real[]) = 0 THEN NULL "
                                     "ELSE cube((($3::real[])[1:{}])::float8[]) END) "
                                     "ON CONFLICT (sample_id) DO UPDATE SET onsets = EXCLUDED.onsets, "
                                     "similarity = EXCLUDED.similarity, coarse = EXCLUDED.coarse",
                                     analysis::coarse_similarity_dimensions),
                         sample_id, pqxx::binarystring(onsets.data(), onsets.size()), real_array(analysis.similarity));
        return true;
    });
}

std::optional<StoredAnalysis> PostgresAnalyses::find(int64_t sample_id)
{
    return run<std::optional<StoredAnalysis>, pqxx::read_transaction>(
        [&](pqxx::read_transaction& work) -> std::optional<StoredAnalysis> {
            auto samples = PostgresCatalogue::read_samples(work, {sample_id});
            if (samples.empty())
                return std::nullopt;
            StoredAnalysis stored{std::move(samples.front()), {}, {}, {}};
            const auto row = work.exec_params1("SELECT s.analysis_version, a.onsets, a.similarity FROM samples s "
                                               "LEFT JOIN sample_analysis a ON a.sample_id = s.id WHERE s.id = $1",
                                               sample_id);
            if (!row[0].is_null())
                stored.version = row[0].as<int>();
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

int PostgresAnalyses::candidates_for(int limit)
{
    return std::max(100, 10 * limit);
}

std::vector<Sample> PostgresAnalyses::similar(int64_t sample_id, int limit)
{
    return run<std::vector<Sample>, pqxx::read_transaction>([&](pqxx::read_transaction& work) -> std::vector<Sample> {
        const auto own = work.exec_params(
            "SELECT similarity, coarse::text FROM sample_analysis WHERE sample_id = $1 AND coarse IS NOT NULL",
            sample_id);
        if (own.empty() || limit <= 0)
            return {};
        const auto query = reals_of(own[0][0].as<std::string>());
        // The index walks the cubes nearest the sample's own; the whole vectors rank them.
        std::vector<std::pair<double, int64_t>> ranked;
        for (const auto& row : work.exec_params("SELECT sample_id, similarity FROM sample_analysis "
                                                "WHERE coarse IS NOT NULL AND sample_id <> $1 "
                                                "ORDER BY coarse <-> $2::cube LIMIT $3",
                                                sample_id, own[0][1].as<std::string>(), candidates_for(limit)))
        {
            const auto vector = reals_of(row[1].as<std::string>());
            if (vector.size() == query.size())
                ranked.emplace_back(squared_distance(query, vector), row[0].as<int64_t>());
        }
        std::sort(ranked.begin(), ranked.end());
        std::vector<int64_t> ids;
        for (size_t i = 0; i < ranked.size() && static_cast<int>(i) < limit; ++i)
            ids.push_back(ranked[i].second);
        return PostgresCatalogue::read_samples(work, ids);
    });
}

std::vector<AnalysisJob> PostgresAnalyses::claim(int version, int count, std::chrono::milliseconds claim_lifetime)
{
    return run<std::vector<AnalysisJob>>([&](pqxx::work& work) {
        const auto now = unix_ms_now();
        // A sample another worker is claiming right now is passed over, not waited for.
        std::vector<AnalysisJob> jobs;
        for (const auto& row :
             work.exec_params("UPDATE samples SET analysis_claimed_at = $1 WHERE id IN ("
                              "SELECT id FROM samples WHERE coalesce(analysis_version, 0) < $2 "
                              "AND (analysis_claimed_at IS NULL OR analysis_claimed_at <= $3) "
                              "ORDER BY coalesce(analysis_version, 0), id LIMIT $4 FOR UPDATE SKIP LOCKED) "
                              "RETURNING id, audio_id, name, bpm, bpm_source",
                              now, version, now - claim_lifetime.count(), count))
            jobs.push_back(read_job(row));
        std::sort(jobs.begin(), jobs.end(),
                  [](const AnalysisJob& a, const AnalysisJob& b) { return a.sample_id < b.sample_id; });
        return jobs;
    });
}

int64_t PostgresAnalyses::unanalysed(int version)
{
    return run<int64_t, pqxx::nontransaction>([&](pqxx::nontransaction& work) {
        return work.exec_params1("SELECT COUNT(*) FROM samples WHERE coalesce(analysis_version, 0) < $1", version)[0]
            .as<int64_t>();
    });
}
} // namespace vantrel::server

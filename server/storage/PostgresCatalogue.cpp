#include "storage/PostgresStores.h"

#include "domain/Clock.h"
#include "storage/LikePattern.h"
#include "storage/StoreCommon.h"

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
    if (!row[8].is_null())
        sample.bpm_source = analysis::parse_tempo_source(row[8].as<std::string>());
    if (!row[9].is_null() && !row[10].is_null())
        sample.key = analysis::MusicalKey{row[9].as<int>(), row[10].as<bool>()};
    if (!row[11].is_null())
        sample.root = analysis::RootNote{row[11].as<int>(), row[12].is_null() ? 0.0f : row[12].as<float>()};
    if (!row[13].is_null())
        sample.loudness_lufs = row[13].as<double>();
    return sample;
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
    return query.text.find(PostgresCatalogue::search_separator) == std::string::npos;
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
        if (query.key)
            rest += "AND s.key_tonic = " + bound(std::to_string(query.key->tonic))
                + "::smallint AND s.key_minor = " + bound(query.key->minor ? "true" : "false") + "::boolean ";
        if (query.root_note)
            rest += "AND s.root_note = " + bound(std::to_string(*query.root_note)) + "::smallint ";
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
} // namespace

std::string PostgresCatalogue::search_text_of(const std::string& name, const std::vector<std::string>& tags)
{
    auto text = name;
    for (const auto& tag : tags)
        (text += search_separator) += tag;
    return text;
}

std::optional<int64_t> PostgresCatalogue::add(const Sample& sample, const Peaks& peaks)
{
    return run<std::optional<int64_t>>([&](pqxx::work& work) -> std::optional<int64_t> {
        const auto rows = work.exec_params(
            "INSERT INTO samples (audio_id, name, kind, bpm, duration_seconds, sample_rate, channels, created_at, "
            "search_text, bpm_source, key_tonic, key_minor, root_note, root_cents, loudness_lufs) VALUES ($1, $2, $3, "
            "$4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15) ON CONFLICT (audio_id) DO NOTHING RETURNING id",
            sample.audio_id, sample.name, std::string(kind_name(sample.kind)), sample.bpm, sample.duration_seconds,
            sample.sample_rate, sample.channels, unix_ms_now(), search_text_of(sample.name, sample.tags),
            sample.bpm_source ? std::optional<std::string>(analysis::tempo_source_name(*sample.bpm_source))
                              : std::nullopt,
            sample.key ? std::optional(sample.key->tonic) : std::nullopt,
            sample.key ? std::optional(sample.key->minor) : std::nullopt,
            sample.root ? std::optional(sample.root->midi_note) : std::nullopt,
            sample.root ? std::optional(sample.root->cents) : std::nullopt, sample.loudness_lufs);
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

std::vector<Sample> PostgresCatalogue::read_samples(pqxx::transaction_base& work, const std::vector<int64_t>& ids)
{
    std::string list = "{";
    for (const auto id : ids)
        append_id(list, id);
    list += "}";
    std::map<int64_t, Sample> by_id;
    for (const auto& row : work.exec_params(std::string(sample_columns) + "WHERE s.id = ANY($1::bigint[])", list))
    {
        auto sample = read_sample(row);
        by_id.emplace(sample.id, std::move(sample));
    }
    std::vector<Sample> samples;
    for (const auto id : ids)
        if (const auto found = by_id.find(id); found != by_id.end())
            samples.push_back(std::move(found->second));
    load_tags(work, samples);
    return samples;
}

std::optional<Sample> PostgresCatalogue::find_one(const std::string& where, const std::string& value)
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

std::optional<Sample> PostgresCatalogue::find(int64_t sample_id)
{
    return find_one("WHERE s.id = $1::bigint", std::to_string(sample_id));
}

std::optional<Sample> PostgresCatalogue::find_by_audio(const std::string& audio_id)
{
    return find_one("WHERE s.audio_id = $1", audio_id);
}

SamplePage PostgresCatalogue::search(const SampleQuery& query)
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

std::optional<Peaks> PostgresCatalogue::peaks(int64_t sample_id)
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

int64_t PostgresCatalogue::count()
{
    return run<int64_t, pqxx::nontransaction>(
        [](pqxx::nontransaction& work) { return work.exec1("SELECT COUNT(*) FROM samples")[0].as<int64_t>(); });
}
} // namespace vantrel::server

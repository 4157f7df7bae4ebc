// Catalogue search at scale: N generated samples (names and tags from a word list,
// realistic tempos, similarity vectors around a few thousand kinds of sound) in
// PostgreSQL and in SQLite, searched through the HTTP API with one-word, two-word, tag
// and tempo-range queries, and asked for each one's similar sounds. Prints p50/p95/p99
// per query kind for both, PostgreSQL first, SQLite beside it as the reference.
//   catalogue_bench [SAMPLES=1000000] [QUERIES=200]
//   catalogue_bench fill POSTGRESQL_URL [SAMPLES=1000000]
#include "BenchFolder.h"
#include "RunProgram.h"

#include "analysis/SampleAnalysis.h"
#include "analysis/Similarity.h"
#include "app/Server.h"
#include "storage/PostgresStorage.h"
#include "storage/Sqlite.h"
#include "storage/SqliteStorage.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

using namespace vantrel;

namespace
{
// One generated sample, without its id: the fill functions and the similarity queries take its
// position in the list plus one as the id in both databases.
struct Entry
{
    std::string name;
    bool loop = false;
    // Stays 0 for a one-shot; the fill functions then write NULL, so a one-shot has no tempo
    // rather than a tempo of 0.
    double bpm = 0;
    // Positions in Catalogue::tags, not names. After generate they are sorted and free of repeats.
    std::vector<int> tags;
};

// Music words (the kind of sound) and invented ones (the character), as a large
// library's names mix them: "Velano Kick 07".
const std::array<const char*, 40> sound_words = {
    "Kick",    "Snare",   "Hat",   "Clap",  "Bass", "Pad",   "Lead",   "Pluck", "Chord",  "Vox",
    "Riser",   "Drop",    "Perc",  "Tom",   "Ride", "Crash", "Shaker", "Stab",  "Keys",   "Piano",
    "Guitar",  "Strings", "Brass", "Flute", "Bell", "Arp",   "Sub",    "Fill",  "Groove", "Break",
    "Texture", "Drone",   "Hit",   "Swell", "Loop", "Synth", "Organ",  "Choir", "Impact", "Noise"};

// Builds words from two or three onset-and-vowel syllables and draws again when a word has come
// before. The loop ends only if enough distinct words exist: 20 onsets by 6 vowels give 120
// syllables, so 14,400 words of two syllables alone, well above the 3000 asked for at most here.
std::vector<std::string> invented_words(int count, std::mt19937& random)
{
    static const std::array<const char*, 20> onsets = {"b", "d", "f", "g", "k",  "l",  "m",  "n",  "p",  "r",
                                                       "s", "t", "v", "z", "br", "dr", "gl", "kr", "st", "th"};
    static const std::array<const char*, 6> vowels = {"a", "e", "i", "o", "u", "ae"};
    std::map<std::string, bool> seen;
    std::vector<std::string> words;
    while (static_cast<int>(words.size()) < count)
    {
        std::string word;
        const int syllables = 2 + static_cast<int>(random() % 2);
        for (int s = 0; s < syllables; ++s)
            word += std::string(onsets[random() % onsets.size()]) + vowels[random() % vowels.size()];
        word[0] = static_cast<char>(std::toupper(word[0]));
        // Looking a new word up inserts it as false, so the test is true just once per spelling.
        if (!seen[word])
        {
            seen[word] = true;
            words.push_back(word);
        }
    }
    return words;
}

// Tempos as libraries have them: mostly the common ones, some in between.
double tempo(std::mt19937& random)
{
    static const std::array<double, 10> common = {70, 85, 90, 100, 110, 120, 124, 128, 140, 174};
    if (random() % 4 != 0)
        return common[random() % common.size()];
    // One tempo in four comes from here: a whole number from 60 to 179, which may also hit a
    // common one.
    return 60 + random() % 120;
}

// Turns a non-zero exit into an exception, so that main's handler reports it and still goes on to
// stop the cluster and remove the folder. The arguments must hold at least the program, which the
// message names.
void run(const std::vector<std::string>& arguments)
{
    if (bench::run_program(arguments) != 0)
        throw std::runtime_error(arguments[0] + " failed");
}

// A distinct id of 64 hexadecimal digits for each index, padded with zeros: index 254 gives 62
// zeros and then "ff". Both fill functions use it, so a sample has the same audio id in both
// databases.
std::string audio_id(size_t i)
{
    return fmt::format("{:064x}", i + 1);
}

// Similarity vectors as an analysis gives them: its length, each entry of unit spread
// over the library (as the fixed scales make them), sounds of one kind near each other
// around a few thousand kinds. The first entries tell kinds apart best, as the analysis
// orders them: there a kind's centre holds most of the spread, in the last entries about
// half. The same for every call with one index.
constexpr size_t similarity_dimensions = analysis::similarity_dimensions;
// With a million samples this makes about 250 sounds of each kind, far more than the ten
// neighbours a query asks for.
constexpr size_t sound_kinds = 4000;

std::vector<float> similarity_of(size_t i)
{
    // Two generators: one seeded by the sample, which picks the kind and then supplies the
    // sample's own deviation, and one seeded by the kind, so that samples of one kind draw
    // identical centre values. Nothing is kept between calls, which lets both fills and the recall
    // check recompute a vector instead of storing it.
    std::mt19937 random(static_cast<unsigned>(i));
    std::mt19937 kind(static_cast<unsigned>(random() % sound_kinds) + 7919);
    // One distribution each: a distribution keeps the second value of each pair it draws.
    std::normal_distribution<float> centre(0, 1);
    std::normal_distribution<float> spread(0, 1);
    std::vector<float> values(similarity_dimensions);
    for (size_t d = 0; d < values.size(); ++d)
    {
        // Falls in a straight line from 0.95 in the first entry to 0.70 in the last. Squared, that
        // is the centre's part of the variance: about 0.90 at the start and 0.49 at the end.
        const float centre_share = 0.95f - 0.25f * static_cast<float>(d) / (values.size() - 1);
        // The two weights' squares add up to one, which keeps the entry's variance at one whatever
        // the share: with 0.95 for the centre, the sample's own part gets about 0.31.
        values[d] = centre_share * centre(kind) + std::sqrt(1 - centre_share * centre_share) * spread(random);
    }
    return values;
}

// Writes PostgreSQL's array literal, such as {0.5,-1.25}, which the COPY stream passes on as text.
// A length above one means that a value already follows the brace, so a comma is due; an empty
// vector gives {}.
std::string real_array(const std::vector<float>& values)
{
    std::string text = "{";
    for (const auto value : values)
        text += (text.size() > 1 ? "," : "") + fmt::format("{}", value);
    return text + "}";
}

// Streams the rows with COPY in one transaction, then lets the storage class group the similar
// sounds, then vacuums. That order matters: the grouping runs on the storage's own connection and
// sees nothing before the commit, and the statistics should cover what the grouping wrote.
void fill_postgresql(const std::string& url, const std::vector<Entry>& entries, const std::vector<std::string>& tags)
{
    // Constructed before the raw connection writes, since the COPY streams below need the tables
    // to exist. It stays alive because the grouping step uses it again.
    server::PostgresStorage migrated(url, 1);
    pqxx::connection connection(url);
    // The throw-away cluster commits asynchronously, and VACUUM marks a page all-visible
    // only once the commits near its rows' are on disk: without this, index-only scans
    // would visit the table for every row, as they do in no vacuumed library.
    pqxx::nontransaction(connection).exec("SET synchronous_commit = on");
    // Opened after the SET, which ran outside a transaction block and so holds for the rest of
    // this session, this transaction's commit included.
    pqxx::work work(connection);
    {
        // Each stream has a block of its own: a connection in the middle of a COPY can do nothing
        // else, so one stream has to end before the next begins. The tuples must follow the column
        // order given here.
        pqxx::stream_to samples(work, "samples",
                                std::vector<std::string>{"id", "audio_id", "name", "kind", "bpm", "duration_seconds",
                                                         "sample_rate", "channels", "created_at", "search_text"});
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& entry = entries[i];
            std::vector<std::string> entry_tags;
            for (const int tag : entry.tags)
                entry_tags.push_back(tags[static_cast<size_t>(tag)]);
            // The id is set explicitly rather than drawn from the sequence, so that tags,
            // analyses, queries and the recall check can all work it out from the index. The
            // search text comes from the server's own function, given the tag names instead of
            // their positions.
            samples << std::make_tuple(static_cast<int64_t>(i + 1), audio_id(i), entry.name,
                                       std::string(entry.loop ? "loop" : "oneshot"),
                                       entry.loop ? std::optional<double>(entry.bpm) : std::nullopt, 2.0, 44100, 2,
                                       int64_t{0}, server::PostgresCatalogue::search_text_of(entry.name, entry_tags));
        }
        // Ends the COPY and raises an error the server reported for it, which a destructor could
        // not pass on.
        samples.complete();
    }
    {
        pqxx::stream_to sample_tags(work, "sample_tags", std::vector<std::string>{"sample_id", "tag", "name"});
        for (size_t i = 0; i < entries.size(); ++i)
            for (const int tag : entries[i].tags)
                sample_tags << std::make_tuple(static_cast<int64_t>(i + 1), tags[static_cast<size_t>(tag)],
                                               entries[i].name);
        sample_tags.complete();
    }
    {
        pqxx::stream_to analyses(work, "sample_analysis",
                                 std::vector<std::string>{"sample_id", "onsets", "similarity"});
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto similarity = similarity_of(i);
            analyses << std::make_tuple(static_cast<int64_t>(i + 1), std::string(), real_array(similarity));
        }
        analyses.complete();
    }
    // Explicit ids leave the sequence where it was; without this a later insert would be handed an
    // id that is already taken.
    work.exec("SELECT setval('samples_id_seq', (SELECT MAX(id) FROM samples))");
    work.commit();
    // As `vantrel-server analyse` leaves a library.
    migrated.analyses().group_similar(server::similarity_group_members);
    // VACUUM refuses to run inside a transaction block, hence the nontransaction. ANALYZE gives
    // the planner statistics for the freshly loaded tables.
    pqxx::nontransaction(connection).exec("VACUUM ANALYZE");
}

// Writes the same samples under the same ids as fill_postgresql, so that a query's answers from
// the two can be compared id by id. Here the vectors go in as raw floats in the machine's byte
// order instead of as an array literal.
void fill_sqlite(const std::filesystem::path& file, const std::vector<Entry>& entries,
                 const std::vector<std::string>& tags)
{
    {
        // Opened and closed again in its own block before the second connection below starts its
        // long write transaction; the inserts need the tables to exist.
        server::SqliteStorage migrated(file);
    }
    server::SqliteDatabase database(file);
    // One transaction around all the inserts: committing each row by itself would make SQLite sync
    // to disk millions of times for a large catalogue.
    server::SqliteTransaction transaction(database);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        const auto id = static_cast<int64_t>(i + 1);
        database
            .prepare("INSERT INTO samples (id, audio_id, name, kind, bpm, duration_seconds, sample_rate, channels, "
                     "created_at) VALUES (?, ?, ?, ?, ?, 2.0, 44100, 2, 0)")
            .bind(1, id)
            .bind(2, audio_id(i))
            .bind(3, entry.name)
            .bind(4, std::string_view(entry.loop ? "loop" : "oneshot"))
            .bind(5, entry.loop ? std::optional<double>(entry.bpm) : std::nullopt)
            .run();
        for (const int tag : entry.tags)
            database.prepare("INSERT INTO sample_tags (sample_id, tag) VALUES (?, ?)")
                .bind(1, id)
                .bind(2, tags[static_cast<size_t>(tag)])
                .run();
        const auto similarity = similarity_of(i);
        database.prepare("INSERT INTO sample_analysis (sample_id, onsets, similarity) VALUES (?, X'', ?)")
            .bind(1, id)
            .bind_blob(2, similarity.data(), similarity.size() * sizeof(float))
            .run();
    }
    transaction.commit();
    // Comes after the commit so that the query planner's statistics describe the filled tables.
    database.execute("ANALYZE");
}

// Member order matters: generate fills it by position and main unpacks it by position.
struct Catalogue
{
    std::vector<std::string> words;
    std::vector<std::string> tags;
    std::vector<Entry> entries;
};

// Every draw comes from the generator passed in, in a fixed sequence, so adding or removing one
// changes what follows, the queries main draws afterwards included.
Catalogue generate(size_t count, std::mt19937& random)
{
    Catalogue catalogue{invented_words(3000, random), invented_words(260, random), std::vector<Entry>(count)};
    for (const auto* sound : sound_words)
        catalogue.tags.push_back(sound);
    // Lowercases the 260 invented tags and the 40 sound words alike, 300 in all; the words used in
    // names keep their capitals.
    for (auto& tag : catalogue.tags)
        std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto& entry : catalogue.entries)
    {
        entry.loop = random() % 5 < 3;
        entry.bpm = entry.loop ? tempo(random) : 0;
        const auto* sound = sound_words[random() % sound_words.size()];
        // The query builder in main relies on this shape: invented word, space, sound word, space,
        // number. Neither word list contains a space.
        entry.name =
            fmt::format("{} {} {:02}", catalogue.words[random() % catalogue.words.size()], sound, random() % 100);
        if (entry.loop)
            entry.name += fmt::format(" {} BPM", entry.bpm);
        const int tag_count = 2 + static_cast<int>(random() % 2);
        for (int t = 0; t < tag_count; ++t)
            entry.tags.push_back(static_cast<int>(random() % catalogue.tags.size()));
        // Tags are drawn with replacement, and std::unique drops only neighbouring repeats, so
        // sorting has to come first: {7, 2, 7} becomes {2, 7}. An entry ends up with one to three
        // tags.
        std::sort(entry.tags.begin(), entry.tags.end());
        entry.tags.erase(std::unique(entry.tags.begin(), entry.tags.end()), entry.tags.end());
    }
    return catalogue;
}

// A running server with the bearer token the timed requests send. The name is also the key of the
// time, answer and recall maps in main, so it must match the literals used there.
struct Backend
{
    std::string name;
    std::unique_ptr<server::Server> server;
    std::string token;
};

Backend start(const std::string& name, const std::filesystem::path& folder, const std::string& database)
{
    std::ostringstream log;
    server::Settings settings;
    settings.data_folder = folder;
    settings.database = database;
    // Port 0 lets the system pick a free port, so the two servers can run side by side; main asks
    // the server for the HTTP port it got.
    settings.grpc_port = 0;
    settings.http_port = 0;
    settings.demo_library = false;
    settings.log_requests = false;
    Backend backend{name, std::make_unique<server::Server>(settings, log), {}};
    backend.server->start();
    auto& storage = backend.server->storage();
    // Account and session are made directly in the server's own objects, so no sign-in goes
    // through HTTP before the measurement.
    const auto account = storage.accounts().create("bench@example.org", "unused");
    backend.token = backend.server->service().accounts.new_session(*account).access_token;
    return backend;
}

struct QueryKind
{
    std::string name;
    std::vector<std::string> queries; // the paths and query strings of the URL
};

// Percent-encodes each byte that isalnum rejects, so "Velano Kick" becomes "Velano%20Kick". The
// unsigned char keeps bytes above 127 within the range isalnum accepts.
std::string encoded(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text)
        out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    return out;
}

// Takes a copy because it sorts. Each figure is the measured time at position p times the count,
// rounded down and capped at the last: of 200 times, positions 100, 190 and 198; of 10, both p95
// and p99 are the slowest.
std::array<double, 3> percentiles(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const auto at = [&](double p) { return times[std::min(times.size() - 1, static_cast<size_t>(p * times.size()))]; };
    return {at(0.50), at(0.95), at(0.99)};
}
} // namespace

int main(int argc, char** argv)
{
    // "fill URL [SAMPLES]": the generated catalogue into a database of one's own, to study.
    if (argc > 2 && argv[1] == std::string("fill"))
    {
        // The same seed as the benchmark below, so an equal sample count gives the catalogue that
        // the benchmark measures.
        std::mt19937 random(20261217);
        const auto catalogue = generate(argc > 3 ? std::stoul(argv[3]) : 1000000, random);
        fill_postgresql(argv[2], catalogue.entries, catalogue.tags);
        return 0;
    }
    const size_t count = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const int queries = argc > 2 ? std::stoi(argv[2]) : 200;
    const auto folder = bench::postgres_bench_folder("vantrel-catalogue-bench");
    const auto postgres_folder = folder / "postgres";
    int result = 0;
    try
    {
        run({VANTREL_SOURCE_DIR "/scripts/postgres-temp", "start", postgres_folder.string()});
        std::string url;
        // The start script leaves the cluster's connection URL as the first line of this file.
        std::getline(std::ifstream(postgres_folder / "url"), url);

        std::mt19937 random(20261217);
        const auto [words, tags, entries] = generate(count, random);
        auto started = std::chrono::steady_clock::now();
        fill_postgresql(url, entries, tags);
        const auto postgres_fill = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        started = std::chrono::steady_clock::now();
        std::filesystem::create_directories(folder / "sqlite");
        fill_sqlite(folder / "sqlite" / "vantrel.db", entries, tags);
        const auto sqlite_fill = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << fmt::format("{} samples; filled PostgreSQL in {:.1f} s, SQLite in {:.1f} s", count, postgres_fill,
                                 sqlite_fill)
                  << std::endl;

        std::vector<Backend> backends;
        backends.push_back(start("PostgreSQL", folder / "pg-data", url));
        // The data folder is the one that holds the file filled above, so this server opens that
        // catalogue. Both servers start after the fills and so see complete tables.
        backends.push_back(start("SQLite", folder / "sqlite", ""));

        // The order is fixed: the loop below fills the kinds by position, and the recall check
        // reads the similar-sound queries back from position 4.
        std::vector<QueryKind> kinds = {
            {"one word", {}}, {"two words", {}}, {"tag", {}}, {"tempo range", {}}, {"similar", {}}};
        for (int i = 0; i < queries; ++i)
        {
            const auto& entry = entries[random() % entries.size()];
            const auto first_space = entry.name.find(' ');
            // In "Velano Kick 07" the spaces are at 6 and 11: an odd i searches "Velano", an even
            // one takes the 4 characters from 7, "Kick", and the two-word query is the first 11
            // characters.
            const auto second_space = entry.name.find(' ', first_space + 1);
            // Half the one-word queries are a rare invented word, half a common sound word.
            const auto one = i % 2 ? entry.name.substr(0, first_space)
                                   : entry.name.substr(first_space + 1, second_space - first_space - 1);
            const std::string search = "/api/v1/samples?";
            kinds[0].queries.push_back(search + "q=" + encoded(one));
            kinds[1].queries.push_back(search + "q=" + encoded(entry.name.substr(0, second_space)));
            kinds[2].queries.push_back(search + "tag=" + encoded(tags[random() % tags.size()]));
            // A window of 4 BPM that starts between 60 and 169, so it stays within the tempos
            // generated.
            const double low = 60 + random() % 110;
            kinds[3].queries.push_back(search + fmt::format("kind=loop&bpmMin={}&bpmMax={}", low, low + 4));
            kinds[4].queries.push_back(fmt::format("/api/v1/samples/{}/similar?limit=10", 1 + random() % count));
        }

        std::cout << fmt::format("{:<12} {:>10} {:>8} {:>8} {:>8}   {:>8} {:>8} {:>8}  {:>9}\n", "query", "matches",
                                 "pg p50", "pg p95", "pg p99", "lite p50", "lite p95", "lite p99", "p95 ratio");
        // Keyed by backend; entry q answers similar-sound query q. That holds because a failed
        // request throws instead of being skipped.
        std::map<std::string, std::vector<std::vector<int64_t>>> answered; // the similar sounds' ids
        for (const auto& kind : kinds)
        {
            std::map<std::string, std::vector<double>> times;
            int64_t matches = 0;
            // One backend's run after the other's: a SQLite search of a million rows takes
            // the machine's caches for itself, which interleaving would charge to the next
            // PostgreSQL search. One kept connection each, as a page's browser keeps it.
            for (auto& backend : backends)
            {
                httplib::Client client("127.0.0.1", backend.server->http_port());
                client.set_keep_alive(true);
                const httplib::Headers headers = {{"Authorization", "Bearer " + backend.token}};
                for (const auto& query : kind.queries)
                {
                    const auto begin = std::chrono::steady_clock::now();
                    const auto answer = client.Get(query, headers);
                    // Stops the clock once the whole body has arrived and before any JSON is
                    // parsed, so the parsing below does not count.
                    const auto took =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin);
                    if (!answer || answer->status != 200)
                        throw std::runtime_error(backend.name + " failed " + query);
                    times[backend.name].push_back(took.count());
                    if (kind.name == "similar")
                    {
                        std::vector<int64_t> ids;
                        const auto body = nlohmann::json::parse(answer->body);
                        for (const auto& item : body["items"])
                            ids.push_back(item["id"].get<int64_t>());
                        answered[backend.name].push_back(ids);
                    }
                    // Counted for one backend so that the total is not doubled. An answer without
                    // a "total" counts the items it lists.
                    if (backend.name == "PostgreSQL")
                    {
                        const auto body = nlohmann::json::parse(answer->body);
                        matches += body.contains("total") ? body["total"].get<int64_t>()
                                                          : static_cast<int64_t>(body["items"].size());
                    }
                }
            }
            const auto pg = percentiles(times["PostgreSQL"]);
            const auto lite = percentiles(times["SQLite"]);
            std::cout << fmt::format(
                "{:<12} {:>10} {:>8.2f} {:>8.2f} {:>8.2f}   {:>8.2f} {:>8.2f} {:>8.2f}  {:>9.3f}\n", kind.name,
                matches / static_cast<int64_t>(kind.queries.size()), pg[0], pg[1], pg[2], lite[0], lite[1], lite[2],
                pg[1] / lite[1]);
        }
        // Recall: the share of the exact ten nearest by the whole vector (a full scan here)
        // that each backend answered, over the first of the similar-sound queries.
        std::vector<std::vector<float>> vectors(count);
        // Recomputes what the fills stored, since the entries do not carry their vectors. This
        // holds the vectors of all samples in memory at once.
        for (size_t i = 0; i < count; ++i)
            vectors[i] = similarity_of(i);
        // Each checked query scans the whole catalogue, so at most 50 are checked.
        const size_t checked = std::min<size_t>(kinds[4].queries.size(), 50);
        std::map<std::string, double> found;
        for (size_t q = 0; q < checked; ++q)
        {
            // The path after the prefix reads like "123/similar?limit=10", and stoll stops at the
            // first character that is not a digit, giving 123. Its vector is at index 122.
            const auto id = std::stoll(kinds[4].queries[q].substr(std::string("/api/v1/samples/").size()));
            const auto& asked = vectors[static_cast<size_t>(id - 1)];
            std::vector<std::pair<float, int64_t>> distances;
            distances.reserve(count);
            for (size_t i = 0; i < count; ++i)
            {
                float sum = 0;
                for (size_t d = 0; d < asked.size(); ++d)
                    sum += (vectors[i][d] - asked[d]) * (vectors[i][d] - asked[d]);
                // The asked sample has distance zero to itself and would take one of the ten
                // places.
                if (static_cast<int64_t>(i + 1) != id)
                    distances.emplace_back(sum, static_cast<int64_t>(i + 1));
            }
            // Squared distances rank as the true ones do, so no root is taken. Pairs compare by
            // distance first and then by id, so equal distances go to the lower id.
            std::partial_sort(distances.begin(), distances.begin() + 10, distances.end());
            // Each exact neighbour found in the answer adds a tenth: 9 of 10 gives 0.9 for this
            // query. The sum is divided by the number of checked queries when printed.
            for (const auto& [name, answers] : answered)
                for (size_t n = 0; n < 10; ++n)
                    found[name] += std::count(answers[q].begin(), answers[q].end(), distances[n].second) / 10.0;
        }
        std::cout << fmt::format("similar recall@10 over {} queries: PostgreSQL {:.3f}, SQLite {:.3f}\n", checked,
                                 found["PostgreSQL"] / checked, found["SQLite"] / checked);
        std::cout << "(ms through HTTP; matches: mean total per query, or the similar sounds answered; p95 ratio: "
                     "PostgreSQL over SQLite)\n";
        for (auto& backend : backends)
            backend.server->stop();
    }
    catch (const std::exception& error)
    {
        std::cerr << "catalogue_bench: " << error.what() << "\n";
        result = 1;
    }
    // Reached after success and failure alike. By now the servers are gone, as the backends were
    // local to the block above. A failing stop is swallowed so that the folder is still removed
    // and the result stays what the benchmark made it.
    try
    {
        run({VANTREL_SOURCE_DIR "/scripts/postgres-temp", "stop", postgres_folder.string()});
    }
    catch (...)
    {}
    std::filesystem::remove_all(folder);
    return result;
}

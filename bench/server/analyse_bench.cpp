// `vantrel-server analyse` against a library an older server left unanalysed, in
// PostgreSQL and in SQLite:
//   1. its throughput, samples per second, with one worker process and with two;
//   2. catalogue requests through the HTTP API while a worker runs in another process,
//      and while an import of as many files does, against the same requests with neither
//      running (the reference, measured in the same run, just before).
//   analyse_bench [SAMPLES=400] [SECONDS_EACH=4]
#include "BenchFolder.h"
#include "RunProgram.h"

#include "analysis/AnalysisVersion.h"
#include "app/Server.h"
#include "library/Importer.h"
#include "storage/Sqlite.h"

#include <fmt/format.h>
#include <httplib.h>
#include <pqxx/pqxx>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

using namespace vantrel;

namespace
{
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A sample of its own: a chord of partials with a tremolo, some noise.
juce::AudioBuffer<float> sound(int index, double seconds)
{
    constexpr double rate = 44100;
    juce::AudioBuffer<float> audio(2, static_cast<int>(seconds * rate));
    // Seeding with the index makes each sound repeatable, while its noise differs from that of its
    // neighbours.
    std::mt19937 random(static_cast<unsigned>(index));
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    // Semitone steps over four octaves: index 0 gives 55 Hz, index 12 gives 110 Hz, and index 48
    // is back at 55 Hz. Dividing by 12.0 rather than 12 keeps the steps between octaves.
    const double root = 55.0 * std::pow(2.0, (index % 48) / 12.0);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double tone = 0.3 * std::sin(2 * M_PI * root * t) + 0.15 * std::sin(2 * M_PI * root * 1.5 * t);
        // Between 1 and 5 Hz, moving the level between 0.5 and 1. Pitch and tremolo together
        // repeat only after 240 sounds, and the noise still tells those apart. The peak stays
        // within 0.45 + 0.05 = 0.5, so nothing clips.
        const double tremolo = 0.75 + 0.25 * std::sin(2 * M_PI * (1 + index % 5) * t);
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, i, static_cast<float>(tone * tremolo) + noise(random));
    }
    return audio;
}

// One database under test. main creates it with no server and no token, and fills in both before
// anything is measured.
struct Backend
{
    std::string name;
    std::string database; // the --database of the workers; empty: the data folder's SQLite
    std::filesystem::path folder;
    std::unique_ptr<server::Server> server;
    std::string token;
};

// Port 0 lets the system choose a free port, which is why requests() asks the server for the one
// it got. The log is static so that it outlasts the servers started here.
std::unique_ptr<server::Server> start(const std::filesystem::path& folder, const std::string& database)
{
    static std::ostringstream log;
    server::Settings settings;
    settings.data_folder = folder;
    settings.database = database;
    settings.grpc_port = 0;
    settings.http_port = 0;
    settings.demo_library = false;
    settings.log_requests = false;
    auto server = std::make_unique<server::Server>(settings, log);
    server->start();
    return server;
}

// As an older server left it: nothing analysed.
void forget_analyses(Backend& backend)
{
    // Both the marks on the samples and the stored results have to go. The server stays up
    // meanwhile, so this works through a connection of its own.
    const auto sql = "UPDATE samples SET analysis_version = NULL, analysis_claimed_at = NULL";
    if (backend.database.empty())
    {
        server::SqliteDatabase database(backend.folder / "vantrel.db");
        database.execute(sql);
        database.execute("DELETE FROM sample_analysis");
    }
    else
    {
        pqxx::connection connection(backend.database);
        pqxx::work work(connection);
        work.exec(sql);
        work.exec("DELETE FROM sample_analysis");
        // A pqxx transaction that is not committed is rolled back; the two statements take effect
        // together here.
        work.commit();
    }
}

std::vector<std::string> worker_command(const Backend& backend)
{
    // The subcommand has to stay at index 1, because main swaps it for "import" to build the
    // import command from this one.
    std::vector<std::string> arguments{VANTREL_SERVER_BINARY, "analyse", "--data-dir", backend.folder.string()};
    if (!backend.database.empty())
        arguments.insert(arguments.end(), {"--database", backend.database});
    return arguments;
}

// Seconds for `workers` processes to analyse everything.
double analyse_with(Backend& backend, int workers)
{
    // Reset before the clock starts: otherwise a second measurement would find everything analysed
    // already. The time does include starting the processes.
    forget_analyses(backend);
    const auto started = Clock::now();
    std::vector<std::thread> running;
    // Each worker process gets a thread that waits for it, so that several run at once rather than
    // one after another.
    for (int i = 0; i < workers; ++i)
        running.emplace_back([&] {
            if (bench::run_program(worker_command(backend), bench::Output::discarded) != 0)
                std::cerr << "analyse_bench: a worker failed\n";
        });
    for (auto& worker : running)
        worker.join();
    return seconds_since(started);
}

// The same sounds as files, for an import: named apart from the library's own.
std::filesystem::path write_files(const std::filesystem::path& folder, int count, double seconds)
{
    std::filesystem::create_directories(folder);
    juce::WavAudioFormat wav;
    for (int i = 0; i < count; ++i)
    {
        // The offset keeps these indices, and so the noise, apart from the library's, which count
        // up from 0.
        const auto audio = sound(100000 + i, seconds);
        auto stream = std::make_unique<juce::FileOutputStream>(
            juce::File((folder / fmt::format("Imported {:04}.wav", i)).string()));
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100, 2, 16, {}, 0));
        // The writer owns the stream from here on, so the unique_ptr lets go of it to avoid
        // deleting it twice. The writer's destruction at the end of each round completes the file.
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    return folder;
}

double percentile(std::vector<double> times, double p)
{
    // Sorts its own copy, so the caller's order is kept. The index is rounded down and capped at
    // the last entry: of 5 times, p = 0.5 takes index 2, the middle one. No times at all give 0.
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[std::min(times.size() - 1, static_cast<size_t>(p * times.size()))];
}

// Catalogue requests one after another, as a page makes them, until `until` says stop.
std::vector<double> requests(const Backend& backend, int count, const std::function<bool()>& until)
{
    // One client with keep-alive, so the figures are not dominated by opening connections.
    httplib::Client client("127.0.0.1", backend.server->http_port());
    client.set_keep_alive(true);
    const httplib::Headers headers = {{"Authorization", "Bearer " + backend.token}};
    const std::vector<std::string> paths{"/api/v1/samples?q=tone", "/api/v1/samples?kind=oneshot&limit=20",
                                         "/api/v1/samples/7", "/api/v1/samples/7/similar"};
    std::vector<double> times;
    // `until` is asked before each request, so the result may hold fewer than `count` times, or
    // none. The paths take turns: 2000 requests make 500 of each.
    for (int i = 0; i < count && !until(); ++i)
    {
        const auto begin = Clock::now();
        const auto answer = client.Get(paths[static_cast<size_t>(i) % paths.size()], headers);
        // An error answer ends the run instead of being counted as a quick request. Two of the
        // paths need a sample with id 7 in the library.
        if (!answer || answer->status != 200)
            throw std::runtime_error(backend.name + ": a catalogue request failed");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    return times;
}
} // namespace

int main(int argc, char** argv)
{
    const int samples = argc > 1 ? std::stoi(argv[1]) : 400;
    const double seconds_each = argc > 2 ? std::stod(argv[2]) : 4;
    const auto folder = bench::postgres_bench_folder("vantrel-analyse-bench");
    const auto postgres_folder = folder / "postgres";
    int result = 0;
    try
    {
        // PostgreSQL has to be started first, as the connection URL is read from its folder just
        // after.
        if (bench::run_program({VANTREL_SOURCE_DIR "/scripts/postgres-temp", "start", postgres_folder.string()},
                               bench::Output::discarded)
            != 0)
            throw std::runtime_error("cannot start PostgreSQL");
        std::string url;
        std::getline(std::ifstream(postgres_folder / "url"), url);
        std::vector<Backend> backends;
        backends.push_back({"PostgreSQL", url, folder / "pg-data", nullptr, {}});
        backends.push_back({"SQLite", "", folder / "sqlite-data", nullptr, {}});
        fmt::print("{} samples of {} s each (stereo, 44.1 kHz)\n", samples, seconds_each);
        // Written once, outside the timed parts, and imported into both databases.
        const auto files = write_files(folder / "files", samples, seconds_each);
        for (auto& backend : backends)
        {
            backend.server = start(backend.folder, backend.database);
            auto& storage = backend.server->storage();
            server::Importer importer(storage, backend.server->audio_store());
            for (int i = 0; i < samples; ++i)
                importer.import_audio(fmt::format("Tone {:04}", i), sound(i, seconds_each), 44100, 16, {});
            backend.token = backend.server->service()
                                .accounts.new_session(*storage.accounts().create("bench@example.org", "unused"))
                                .access_token;

            // Samples over seconds: 400 in 80 s give 5 per second. Each call forgets the analyses
            // first, so both face the whole library.
            const auto one = samples / analyse_with(backend, 1);
            const auto two = samples / analyse_with(backend, 2);

            fmt::print("{:<11} analyse: {:.1f} samples/s with 1 worker, {:.1f} with 2 ({:.2f} times)\n", backend.name,
                       one, two, two / one);

            // The reference first, then the same requests while a worker runs, and while an
            // import runs; each from once the other process has begun until it ends.
            const int count = 2000;
            // Never stops early, so all 2000 requests are made. The library is fully analysed at
            // this point, by the two workers just before.
            const auto alone = requests(backend, count, [] { return false; });
            fmt::print("{:<11} requests {:<15} p50 {:6.2f} ms  p95 {:6.2f} ms              ({} requests)\n", "",
                       "alone:", percentile(alone, 0.5), percentile(alone, 0.95), alone.size());
            // Runs the command in a process of its own and measures requests beside it. `begun`
            // tells from the database that the process has started its real work, so that its
            // start-up is not measured as load.
            const auto during = [&](const char* what, std::vector<std::string> command,
                                    const std::function<bool()>& begun) {
                std::atomic<bool> finished{false};
                std::thread other([&] {
                    bench::run_program(command, bench::Output::discarded);
                    finished = true;
                });
                // Checking `finished` too keeps this from waiting forever when the process ends
                // before `begun` is ever true.
                while (!begun() && !finished)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const auto times = requests(backend, count, [&] { return finished.load(); });
                // The requests may reach their count first; waiting here leaves nothing running
                // when the next measurement starts.
                other.join();
                fmt::print("{:<11} requests {:<15} p50 {:6.2f} ms  p95 {:6.2f} ms  ratio {:5.2f}  ({} requests)\n", "",
                           what, percentile(times, 0.5), percentile(times, 0.95),
                           percentile(times, 0.95) / percentile(alone, 0.95), times.size());
            };
            // Gives the worker something to do, and puts the number of unanalysed samples back to
            // `samples`, so that the first drop below it shows that work has begun.
            forget_analyses(backend);
            during("during analyse:", worker_command(backend),
                   [&] { return storage.analyses().unanalysed(analysis::analysis_version) < samples; });
            // Becomes the binary, "import", the data folder, the database if there is one, and
            // last the folder of files.
            auto import = worker_command(backend);
            import[1] = "import";
            import.push_back(files.string());
            // The library held exactly `samples` entries until now, so one more means that the
            // first file is in.
            during("during import:", import, [&] { return storage.catalogue().count() > samples; });
            // Stopped before the next database is measured, so that the two do not compete.
            backend.server->stop();
        }
        fmt::print(
            "(analyse: samples per second, each worker a vantrel-server analyse process; requests: through "
            "HTTP, a search, a listing, one sample and its similar sounds in turn; ratio: p95 over p95 alone)\n");
    }
    catch (const std::exception& error)
    {
        // Failures are caught rather than left to end the program, so that the clean-up below
        // still runs. `backends` lives inside the try block, so its servers are gone by then.
        std::cerr << "analyse_bench: " << error.what() << "\n";
        result = 1;
    }
    // PostgreSQL is stopped before its files are removed, since its folder lies inside the one
    // deleted next.
    bench::run_program({VANTREL_SOURCE_DIR "/scripts/postgres-temp", "stop", postgres_folder.string()},
                       bench::Output::discarded);
    std::filesystem::remove_all(folder);
    return result;
}

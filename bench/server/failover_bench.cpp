// An instance dies under load: a cluster (scripts/cluster: PostgreSQL, two instances,
// haproxy, nginx) serves CLIENTS plug-in clients for SECONDS; instance 1 is killed
// (SIGKILL) at KILL_AT and started again at RESTART_AT. Each client loads audio
// (get_audio through the balancer, the download through nginx), reports a play and asks
// for its cache order, over and over, each call once: the plug-in's channel itself asks
// again where a repeat is harmless (everything but the play report). Prints the rounds
// per phase (the phase before the kill is the reference), the calls that failed, and
// whether every acknowledged play report is in the database. Exits non-zero when a load
// or a cache order failed or an acknowledged report is missing; a play report cut off
// with the killed instance is lost, never sent twice.
//   failover_bench [CLIENTS=200] [SECONDS=60] [KILL_AT=20] [RESTART_AT=40]
#include "RunProgram.h"

#include "app/ServerKey.h"
#include "domain/AccessTokens.h"
#include "domain/Accounts.h"
#include "domain/Crypto.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "storage/PostgresStorage.h"
#include "storage/PrivateFile.h"

#include <fmt/format.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <signal.h>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

using namespace vantrel;
namespace mv = org::mivo::vantrel;

namespace
{
const std::string cluster_script = VANTREL_SOURCE_DIR "/scripts/cluster";

void cluster(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{cluster_script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (bench::run_program(command) != 0)
        throw std::runtime_error("scripts/cluster " + arguments.front() + " failed");
}

// Noise files of a few hundred KiB each, which FLAC hardly shrinks, for the import.
std::vector<std::string> write_noise_files(const std::filesystem::path& folder, int count)
{
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
    for (int i = 0; i < count; ++i)
    {
        const int frames = 44100 * (1 + i % 3);
        juce::AudioBuffer<float> audio(2, frames);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < frames; ++f)
                audio.setSample(c, f, noise(random));
        const auto path = folder / fmt::format("Noise {}.wav", i);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(juce::File(path.string())), 44100, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
        paths.push_back(path.string());
    }
    return paths;
}

struct Counters
{
    std::atomic<int64_t> rounds{0}, acked_reports{0}, failed_loads{0}, failed_orders{0}, lost_reports{0};
    // Failures later than this after the kill were not in flight on the killed instance.
    std::atomic<int64_t> failures_long_after_kill{0};
    std::atomic<int64_t> kill_ms{-1};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::array<std::atomic<int64_t>, 3> phase_rounds{};
    std::mutex mutex;
    std::vector<std::string> failures; // the first few, for the reader
};

// One call as the plug-in makes it; a failure is counted in failed.
template <typename Call>
bool once(Counters& counters, std::atomic<int64_t>& failed, const char* what, Call&& call)
{
    try
    {
        call();
        return true;
    }
    catch (const std::exception& error)
    {
        ++failed;
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - counters.start)
                .count();
        if (counters.kill_ms < 0 || now > counters.kill_ms + 2000)
            ++counters.failures_long_after_kill;
        const std::scoped_lock lock(counters.mutex);
        if (counters.failures.size() < 10)
            counters.failures.push_back(fmt::format("{} at {:.1f} s: {}", what, now / 1000.0, error.what()));
        return false;
    }
}
} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int kill_at = argc > 3 ? std::atoi(argv[3]) : 20;
    const int restart_at = argc > 4 ? std::atoi(argv[4]) : 40;
    std::string pattern = std::filesystem::temp_directory_path() / "vantrel-failover-bench-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern.data());
    // The cluster runs as an unprivileged user under root: it must reach what it reads.
    std::filesystem::permissions(folder, std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    const auto state = (folder / "cluster").string();
    int result = 0;
    try
    {
        // One account stands in for every client: its reports are not one plug-in's.
        setenv("VANTREL_CLUSTER_PLAY_REPORTS", "999999999", 1);
        cluster({"start", state});
        const auto description = nlohmann::json::parse(std::ifstream(folder / "cluster" / "cluster.json"));
        const auto url = description["database"]["url"].get<std::string>();
        if (description["database"]["kind"] != "postgresql")
            throw std::runtime_error("the cluster runs without PostgreSQL");
        auto import = std::vector<std::string>{"import", state};
        for (const auto& path : write_noise_files(folder / "audio", 8))
            import.push_back(path);
        cluster(import);

        server::PostgresStorage storage(url, 2);
        std::vector<server::Sample> samples = storage.catalogue().search({.text = "Noise", .limit = 100}).items;
        if (samples.size() != 8)
            throw std::runtime_error("the import did not add the 8 samples");
        // Tokens signed with the cluster's own key, for an account made here.
        const server::AccessTokens tokens(server::read_private_file(description["server_key"].get<std::string>()),
                                          std::chrono::hours(1));
        server::Accounts accounts(storage, tokens, {});
        const auto account = *storage.accounts().create("failover@example.org", "unused");
        const auto pair = accounts.new_session(account);
        const ServiceSettings plugin{description["grpc_endpoint"].get<std::string>(),
                                     server::read_file(description["ca_certificate"].get<std::string>()),
                                     description["public_url"].get<std::string>()};

        Counters counters;
        std::atomic<bool> running{true};
        std::atomic<int> phase{0};
        std::vector<std::jthread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                auto channel = create_service_channel(plugin);
                AuthClient auth(channel);
                auth.update_tokens(pair.access_token, pair.refresh_token);
                AuthorisedStub<AudioService> audio(channel, &auth);
                AuthorisedStub<UserService> user(channel, &auth);
                for (int i = c; running; ++i)
                {
                    const auto& sample = samples[static_cast<size_t>(i) % samples.size()];
                    bool ok = once(counters, counters.failed_loads, "get_audio + download",
                                   [&] { audio.fetch_audio(sample.audio_id); });
                    ok = once(counters, counters.lost_reports, "report_sample_play",
                              [&] {
                                  mv::SamplePlayRequest play;
                                  play.set_sample_id(sample.id);
                                  authorised_call(user, &UserService::Stub::report_sample_play, play);
                                  ++counters.acked_reports;
                              })
                        && ok;
                    ok = once(counters, counters.failed_orders, "order_recently_played_samples",
                              [&] {
                                  mv::OrderCacheRequest order;
                                  for (const auto& cached : samples)
                                      order.add_audio_ids(cached.audio_id);
                                  authorised_call(user, &UserService::Stub::order_recently_played_samples, order);
                              })
                        && ok;
                    if (ok)
                    {
                        ++counters.rounds;
                        ++counters.phase_rounds[static_cast<size_t>(phase.load())];
                    }
                }
            });

        const auto start = counters.start;
        const auto at = [&](int second) { std::this_thread::sleep_until(start + std::chrono::seconds(second)); };
        at(kill_at);
        counters.kill_ms = int64_t{kill_at} * 1000;
        cluster({"kill-instance", state, "1"});
        phase = 1;
        at(restart_at);
        cluster({"start-instance", state, "1"});
        const auto back = std::chrono::steady_clock::now();
        phase = 2;
        at(seconds);
        running = false;
        threads.clear();

        pqxx::connection connection(url);
        const auto stored = pqxx::nontransaction(connection)
                                .exec_params1("SELECT COUNT(*) FROM plays WHERE account_id = $1", account)[0]
                                .as<int64_t>();
        const double restart_took = std::chrono::duration<double>(back - start).count() - restart_at;
        const std::array<double, 3> spans = {double(kill_at), double(restart_at - kill_at),
                                             double(seconds - restart_at) - restart_took};
        fmt::print("{} clients for {} s; instance 1 killed at {} s, started again at {} s (serving {:.1f} s later)\n",
                   clients, seconds, kill_at, restart_at, restart_took);
        fmt::print("rounds: {} (get_audio + download through nginx + play report + cache order each)\n",
                   counters.rounds.load());
        const std::array<const char*, 3> names = {"two instances", "one instance", "both again"};
        for (size_t p = 0; p < 3; ++p)
            fmt::print("  {:<14} {:>6} rounds, {:>6.0f}/s, {:.3f} of the rate before the kill\n", names[p],
                       counters.phase_rounds[p].load(), counters.phase_rounds[p] / spans[p],
                       (counters.phase_rounds[p] / spans[p]) / (counters.phase_rounds[0] / spans[0]));
        fmt::print("failed loads: {}, failed cache orders: {}, play reports lost with the killed instance: {} ({} "
                   "failures in all more than 2 s after the kill)\n",
                   counters.failed_loads.load(), counters.failed_orders.load(), counters.lost_reports.load(),
                   counters.failures_long_after_kill.load());
        for (const auto& failure : counters.failures)
            fmt::print("  {}\n", failure);
        fmt::print("play reports acknowledged: {}; in the database: {}; acknowledged but missing: {}\n",
                   counters.acked_reports.load(), stored, std::max<int64_t>(0, counters.acked_reports - stored));
        if (counters.failed_loads > 0 || counters.failed_orders > 0 || counters.failures_long_after_kill > 0
            || stored < counters.acked_reports)
            result = 1;
    }
    catch (const std::exception& error)
    {
        fmt::print(stderr, "failover_bench: {}\n", error.what());
        result = 1;
    }
    try
    {
        cluster({"stop", state});
    }
    catch (...)
    {}
    std::filesystem::remove_all(folder);
    return result;
}

// The service as a cluster (scripts/cluster: two instances behind haproxy and nginx),
// each figure against a reference measured in the same run, rounds alternating:
//   a 10 MB download through nginx's checked location (/audio/, after /audio-check)
//   against the same file from its plain location (/plain/), both with curl;
//   the HTTP API (an authenticated catalogue search) and gRPC AuthService.refresh straight
//   at the instances against haproxy with one and with two instances behind it (with two,
//   the straight calls go to each in turn): the latency of one client whose calls
//   alternate between the two ways, and the calls per second of several clients.
// Starts its own cluster and stops it at the end; exits non-zero on any failed call.
// Usage: cluster_bench [ROUNDS=3] [SECONDS=2] [CLIENTS=8]
#include "AuthService.grpc.pb.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"
#include "storage/PrivateFile.h"

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <httplib.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

// Handed to each spawned program, so the cluster script sees the variable that Cluster's
// constructor sets.
extern char** environ;

namespace
{
using namespace vantrel;
namespace mv = org::mivo::vantrel;
using Clock = std::chrono::steady_clock;

// A program's standard output; throws when it fails. No shell.
std::string run(std::vector<std::string> words)
{
    // The pointers lead into the strings of words, which must stay unchanged until the spawn. The
    // list ends with a null pointer, as exec requires. Callers pass at least two words, since the
    // error message quotes the first two.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the duplicate made on descriptor 1 does
    // not inherit the flag and so stays open there as standard output.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    // Returns an error number instead of setting errno. A name without a slash, such as curl, is
    // looked up in PATH.
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent still held the write end, the read loop below would never see the end of
    // the output.
    close(out[1]);
    std::string output;
    char buffer[4096];
    // Reads to the end before waiting: a child with more output than the pipe holds would
    // otherwise block on writing while the parent blocked on its exit.
    for (ssize_t got; !failed && (got = read(out[0], buffer, sizeof(buffer))) > 0;)
        output.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    // After a failed spawn there is no child, and the short circuit skips the wait. A non-zero
    // exit and a death by signal both count as failure.
    if (failed || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(words[0] + " " + words[1] + " failed");
    return output;
}

// One command to haproxy's stats socket; its answer.
std::string balancer_command(const std::string& socket_path, const std::string& command)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
    std::string answer;
    const auto line = command + "\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    {
        ::close(fd);
        throw std::runtime_error("cannot reach the balancer's stats socket");
    }
    // haproxy answers one command line and then closes the connection, so reading to the end of
    // the stream collects the whole answer.
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return answer;
}

// The cluster for the length of the benchmark.
struct Cluster
{
    // Starts the cluster through the script and loads the description it leaves behind. A binary
    // already named in the environment wins over the built-in path, and the variable has to be set
    // before the script is run.
    Cluster()
    {
        if (std::getenv("VANTREL_SERVER_BINARY") == nullptr)
            setenv("VANTREL_SERVER_BINARY", VANTREL_SERVER_BINARY, 1);
        std::string pattern = std::filesystem::temp_directory_path() / "vantrel-cluster-bench-XXXXXX";
        // Replaces the X's in the string itself with a unique ending and creates the folder, so
        // pattern is the real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        state = pattern;
        run({VANTREL_CLUSTER_SCRIPT, "start", state});
        std::ifstream file(std::filesystem::path(state) / "cluster.json");
        info = nlohmann::json::parse(file);
    }
    ~Cluster()
    {
        // An exception must not leave a destructor, least of all while another is already
        // unwinding main; a failed stop is therefore printed and does not change the exit code.
        try
        {
            run({VANTREL_CLUSTER_SCRIPT, "stop", state});
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "%s\n", error.what());
        }
    }
    // The destructor stops the cluster, so a copy would stop it a second time.
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    // Instance 2 out of (or back into) both of the balancer's backends.
    void second_instance(bool serving) const
    {
        // Sends, for example, "disable server vantrel_http/i2" and then the same for the gRPC
        // backend, so HTTP and gRPC are measured with the same number of instances.
        for (const auto* backend : {"vantrel_http", "vantrel_grpc"})
            balancer_command(info["balancer"]["stats_socket"],
                             fmt::format("{} server {}/i2", serving ? "enable" : "disable", backend));
    }

    std::string public_host() const { return info["public_url"].get<std::string>().substr(7); }

    // The folder the script made the cluster in; each later call to the script names it again.
    std::string state;
    // The script's cluster.json: ports, endpoints, URLs, the certificate path and the audio
    // folder, from which main takes its targets.
    nlohmann::json info;
};

// About 10 MB of FLAC: white noise, which FLAC hardly shrinks.
std::filesystem::path write_noise(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755)); // the cluster's user reads it
    const auto path = folder / "cluster-bench-noise.wav";
    // A minute of 16-bit stereo: 2,646,000 frames of 4 bytes make about 10.6 MB before
    // compression.
    const int rate = 44100, frames = rate * 60;
    juce::AudioBuffer<float> audio(2, frames);
    // A fixed seed, so the samples are the same in each run and the download sizes can be compared
    // between runs.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample(c, i, noise(random));
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(juce::File(path.string()));
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 16, {}, 0));
    if (!writer)
        throw std::runtime_error("cannot write " + path.string());
    // The writer owns the stream only once it has been created, so the release waits until after
    // the check; on failure the unique_ptr still frees it.
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    // Destroying the writer finishes the file and closes it, which has to happen before the import
    // reads it.
    writer.reset();
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    return path;
}

// Works on a copy, as it sorts. With an even count it gives the upper of the two middle values, 3
// for {1, 2, 3, 4}; with none it gives 0, so a run in which each call failed still prints.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Load
{
    double median_ms = 0;
    double per_second = 0;
};

// Failed calls by target, each with its first error and when it came (seconds since the
// start), so that a failure names where it happened.
struct Failures
{
    int64_t count = 0;
    std::string first;
    double at_seconds = 0;
};
// Set during static initialisation, before main, so the failure times printed at the end include
// the cluster's start.
const auto bench_start = Clock::now();
// The total over all targets. It is atomic because client threads add to it outside the lock,
// which guards the map below.
std::atomic<int64_t> failures{0};
std::map<std::string, Failures> failures_by_target;
std::mutex failure_mutex;

void failed(const std::string& target, const std::string& what)
{
    ++failures;
    const std::scoped_lock lock(failure_mutex);
    auto& seen = failures_by_target[target];
    // The count rises on each call, but the message and time are stored just for the target's
    // first failure.
    if (seen.count++ == 0)
    {
        seen.first = what;
        seen.at_seconds = std::chrono::duration<double>(Clock::now() - bench_start).count();
    }
}

// `clients` threads, each making calls back to back for `seconds`; make_call gives each
// thread its own connection and call.
Load load(int clients, double seconds, const std::function<std::function<bool()>()>& make_call)
{
    // One list per thread, sized before the threads start, so each thread appends to its own
    // without a lock.
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point end;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // Made inside the thread, so each client opens its own connection. The first call's
            // time is dropped, though a failure in it is still recorded.
            auto call = make_call();
            call(); // connected and warm before the clock starts
            ++ready;
            // Spins rather than sleeps, so that the clients set off together once the flag is up.
            while (!go)
                std::this_thread::yield();
            while (Clock::now() < end)
            {
                const auto start = Clock::now();
                // A failed call adds neither a time nor a count, so failures lower the rate; the
                // call has already recorded itself through failed().
                if (!call())
                    continue;
                times[static_cast<size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    while (ready < clients)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A plain variable shared with the threads: it must be written before go is set, because the
    // threads read it only after seeing go, and that order makes the value visible to them.
    end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (auto& thread : threads)
        thread.join();
    std::vector<double> all;
    for (const auto& each : times)
        all.insert(all.end(), each.begin(), each.end());
    // The rate divides by the time asked for, not the time taken. A call begun just before the end
    // is completed and counted.
    return {median(all), static_cast<double>(all.size()) / seconds};
}

// Calls made by two makers in turn.
std::function<std::function<bool()>()> alternating(std::function<std::function<bool()>()> first,
                                                   std::function<std::function<bool()>()> second)
{
    // Returns a maker like the two it is given: each use opens one connection by each and starts a
    // turn counter at 0, so calls go first, second, first. Both sit behind shared pointers because
    // a std::function may be copied, and the copies must share one count.
    return [first, second] {
        auto calls = std::make_shared<std::array<std::function<bool()>, 2>>(
            std::array<std::function<bool()>, 2>{first(), second()});
        auto turn = std::make_shared<size_t>(0);
        return std::function<bool()>([calls, turn] { return (*calls)[(*turn)++ % 2](); });
    };
}

std::function<std::function<bool()>()> http_search(int port, const std::string& host, const std::string& token)
{
    return [=] {
        // Shared because std::function needs a copyable callable and the client cannot be copied.
        // Copies of one call therefore use the same kept connection.
        auto client = std::make_shared<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
        client->set_read_timeout(10, 0);
        const httplib::Headers headers{{"Host", host}, {"Authorization", "Bearer " + token}};
        return std::function<bool()>([client, headers, port] {
            const auto answer = client->Get("/api/v1/samples?q=bench&limit=20", headers);
            // The answer is empty when no response arrived, for instance after the ten-second
            // timeout; that is recorded apart from a response with another status.
            if (answer && answer->status == 200)
                return true;
            failed(fmt::format("HTTP 127.0.0.1:{}", port),
                   answer ? fmt::format("HTTP {}", answer->status) : "no HTTP answer");
            return false;
        });
    };
}

std::function<std::function<bool()>()> grpc_refresh(const std::string& endpoint, const std::string& ca,
                                                    const std::string& refresh_token)
{
    return [=] {
        grpc::SslCredentialsOptions tls;
        // The cluster's own certificate authority is the trust root, at the balancer as well as at
        // the instances.
        tls.pem_root_certs = ca;
        grpc::ChannelArguments arguments;
        // A connection of its own per client, so the balancer spreads them.
        arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        auto stub = std::shared_ptr<mv::AuthService::Stub>(
            mv::AuthService::NewStub(grpc::CreateCustomChannel(endpoint, grpc::SslCredentials(tls), arguments)));
        return std::function<bool()>([stub, refresh_token, endpoint] {
            // gRPC allows a context to serve one call, so each call gets a new one; the stub and
            // its connection are kept.
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
            mv::RefreshTokensRequest request;
            // The same token goes out on each call from each client, and the new tokens in the
            // answer are dropped. The measurement thus depends on the service accepting one
            // refresh token many times; a refusal counts as a failed call.
            request.set_refresh_token(refresh_token);
            mv::Tokens answer;
            const auto status = stub->refresh(&context, request, &answer);
            if (status.ok())
                return true;
            failed("gRPC " + endpoint, std::to_string(status.error_code()) + ": " + status.error_message());
            return false;
        });
    };
}

// One curl download; its time in milliseconds (curl's own, without its start-up).
double curl_ms(const std::string& url, uint64_t expected_size)
{
    // With --fail an HTTP error makes curl exit non-zero, so run throws instead of an error page
    // being timed. The output is two numbers: "0.0125 10000000" means 12.5 ms for 10,000,000
    // bytes.
    const auto out = run({"curl", "-sS", "--fail", "-o", "/dev/null", "-w", "%{time_total} %{size_download}", url});
    double seconds = 0;
    unsigned long long size = 0;
    // Comparing the size makes sure a cut-off or different body is not taken for a quick download.
    if (std::sscanf(out.c_str(), "%lf %llu", &seconds, &size) != 2 || size != expected_size)
        throw std::runtime_error("curl got " + out + " from " + url);
    return seconds * 1000;
}

// The two medians from one paired run, kept together so that the report can form the ratio within
// a round before taking the median over rounds.
struct Paired
{
    double direct_ms = 0, balanced_ms = 0;
};

// One thread, one connection to each; calls alternate (and which goes first too).
Paired paired(double seconds, const std::function<std::function<bool()>()>& make_direct,
              const std::function<std::function<bool()>()>& make_balanced)
{
    auto direct = make_direct();
    auto balanced = make_balanced();
    // The first call on each connection includes connecting, and for gRPC the TLS handshake, so it
    // is made without being timed.
    direct();
    balanced();
    std::vector<double> direct_times, balanced_times;
    const auto timed = [](const std::function<bool()>& call, std::vector<double>& times) {
        const auto start = Clock::now();
        if (call())
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // The order runs direct, balanced, balanced, direct and so on. The clock is checked between
    // pairs, so both ways are tried equally often and the last pair may overrun the end.
    for (bool direct_first = true; Clock::now() < end; direct_first = !direct_first)
    {
        timed(direct_first ? direct : balanced, direct_first ? direct_times : balanced_times);
        timed(direct_first ? balanced : direct, direct_first ? balanced_times : direct_times);
    }
    return {median(direct_times), median(balanced_times)};
}
} // namespace

int main(int argc, char** argv)
{
    // Writing to a connection the other side has closed then returns an error, which the callers
    // can report, instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Arguments are raised to a minimum rather than rejected: "0" or text that is not a number
    // gives one round, half a second or one client.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const double seconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 2.0;
    const int clients = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    try
    {
        // Declared inside the try block, so that it is stopped when the block ends or is left by
        // an exception, before the failures are printed.
        Cluster cluster;
        const auto& info = cluster.info;
        const auto scratch = std::filesystem::path(cluster.state + "-noise");
        const auto noise = write_noise(scratch);
        run({VANTREL_CLUSTER_SCRIPT, "import", cluster.state, noise.string(), "--tag", "bench"});
        std::filesystem::remove_all(scratch);

        // An account, through nginx as the page would.
        httplib::Client front("127.0.0.1", info["nginx"]["port"].get<int>());
        front.set_read_timeout(30, 0);
        const nlohmann::json credentials{{"email", "bench@example.org"}, {"password", "correct horse battery"}};
        // Its answer is not looked at: if the account could not be made, the sign-in that follows
        // is refused and ends the run.
        front.Post("/api/v1/accounts", credentials.dump(), "application/json");
        const auto session = front.Post("/api/v1/sessions", credentials.dump(), "application/json");
        if (!session || session->status != 200)
            throw std::runtime_error("cannot sign in through nginx");
        const auto tokens = nlohmann::json::parse(session->body);
        const std::string access = tokens["accessToken"], refresh = tokens["refreshToken"];
        const auto listed = front.Get("/api/v1/samples?q=bench&limit=1", {{"Authorization", "Bearer " + access}});
        if (!listed || listed->status != 200)
            throw std::runtime_error("cannot search through nginx");
        // at(0) throws when the search finds nothing, so an import that cannot be found ends the
        // run here instead of leaving an empty id.
        const std::string audio_id = nlohmann::json::parse(listed->body)["items"].at(0)["audioId"];
        // The stored file's size is what each download below has to deliver, by either location.
        const auto size = std::filesystem::file_size(std::filesystem::path(info["audio_dir"].get<std::string>())
                                                     / (audio_id + ".flac"));

        // The link as the plug-in gets it: get_audio through the balancer.
        const auto ca = server::read_file(info["ca_certificate"].get<std::string>());
        const ServiceSettings settings{info["grpc_endpoint"], ca, info["public_url"]};
        auto channel = create_service_channel(settings);
        AuthClient auth(channel);
        auth.update_tokens(access, refresh);
        AuthorisedStub<AudioService> audio(channel, &auth);
        mv::GetAudioRequest request;
        request.set_audio_id(audio_id);
        const auto checked_url = authorised_call(audio, &AudioService::Stub::get_audio, request).url();
        const auto plain_url = info["plain_url"].get<std::string>() + "/" + audio_id + ".flac";

        std::vector<double> checked, plain;
        // One untimed download from each location, so that the first measured one does not bear
        // the cost of a cold file cache.
        curl_ms(checked_url, size);
        curl_ms(plain_url, size);
        for (int i = 0; i < 10 * rounds; ++i)
        {
            // Alternating which goes first, so neither always finds the other's warm caches.
            if (i % 2 == 0)
            {
                checked.push_back(curl_ms(checked_url, size));
                plain.push_back(curl_ms(plain_url, size));
            }
            else
            {
                plain.push_back(curl_ms(plain_url, size));
                checked.push_back(curl_ms(checked_url, size));
            }
        }
        fmt::print("download of {:.1f} MB with curl through nginx, median of {} each:\n"
                   "  checked /audio/ {:.2f} ms, plain /plain/ {:.2f} ms: ratio {:.3f} (goal <= 1.2)\n",
                   size / 1e6, checked.size(), median(checked), median(plain), median(checked) / median(plain));

        // Builds the two makers for one instance. Nothing connects yet: a connection is opened
        // each time a measurement uses a maker.
        const auto at_instance = [&](size_t index) {
            const auto& instance = info["instances"][index];
            const int port = instance["http_port"];
            return std::pair{http_search(port, fmt::format("127.0.0.1:{}", port), access),
                             grpc_refresh(instance["grpc_endpoint"], ca, refresh)};
        };
        const auto [http_first, grpc_first] = at_instance(0);
        const auto [http_second, grpc_second] = at_instance(1);
        const int balancer_http = info["balancer"]["http_port"];
        const std::string balancer_grpc = info["grpc_endpoint"];
        const auto http_balanced = http_search(balancer_http, cluster.public_host(), access);
        const auto grpc_balanced = grpc_refresh(balancer_grpc, ca, refresh);
        // Straight at the instances the balancer has behind it: with two, each in turn, as
        // round robin sends them, so both references meet the same instances alike.
        const std::function<std::function<bool()>()> http_direct[2] = {http_first,
                                                                       alternating(http_first, http_second)};
        const std::function<std::function<bool()>()> grpc_direct[2] = {grpc_first,
                                                                       alternating(grpc_first, grpc_second)};

        // Latency: one client whose calls alternate between the instance and the balancer,
        // so that whatever else the machine does weighs on both alike.
        std::vector<Paired> http_pairs[2], grpc_pairs[2];
        // Throughput: several clients, each target in turn.
        std::vector<double> http_rates[3], grpc_rates[3];
        for (int round = 0; round < rounds; ++round)
        {
            for (int step = 0; step < 2; ++step)
            {
                // The order flips with the round: one instance then two in round 0, two then one
                // in round 1, so slow drift of the machine does not always favour the same
                // setting.
                const int behind = (step + round) % 2; // 0: one instance behind haproxy, 1: two
                cluster.second_instance(behind == 1);
                // Gives the balancer's change a moment to take effect. The measurements after it
                // open new connections, so these are placed according to the new setting.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                http_pairs[behind].push_back(paired(seconds, http_direct[behind], http_balanced));
                grpc_pairs[behind].push_back(paired(seconds, grpc_direct[behind], grpc_balanced));
            }
            for (int step = 0; step < 3; ++step)
            {
                // Rotates the starting point: 0, 1, 2 in the first round, 1, 2, 0 in the second,
                // 2, 0, 1 in the third.
                const int mode = (step + round) % 3; // 0: straight, 1: haproxy with one, 2: with two
                cluster.second_instance(mode == 2);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // The straight figure uses the first instance alone, so with two instances behind
                // haproxy the ratio shows what the second one adds.
                http_rates[mode].push_back(load(clients, seconds, mode == 0 ? http_first : http_balanced).per_second);
                grpc_rates[mode].push_back(load(clients, seconds, mode == 0 ? grpc_first : grpc_balanced).per_second);
            }
        }
        cluster.second_instance(true);

        fmt::print("median of {} rounds of {:.1f} s each\n", rounds, seconds);
        // Takes both arrays by reference with their sizes, so an array of another length does not
        // compile. Latency ratios are formed per round and then reduced to a median, while
        // throughput ratios divide one median by another.
        const auto report = [&](const char* what, const std::vector<Paired>(&pairs)[2],
                                const std::vector<double>(&rates)[3]) {
            fmt::print("{}\n  one client, calls alternating; latency ratio balancer/direct, goal <= 1.15:\n", what);
            for (int behind = 0; behind < 2; ++behind)
            {
                std::vector<double> direct, balanced, ratios;
                for (const auto& pair : pairs[behind])
                {
                    direct.push_back(pair.direct_ms);
                    balanced.push_back(pair.balanced_ms);
                    // Both values come from the same few seconds, so a slow round weighs on both
                    // and largely cancels out. The printed ratio can therefore differ from the
                    // quotient of the two medians beside it.
                    ratios.push_back(pair.balanced_ms / pair.direct_ms);
                }
                fmt::print("    haproxy with {} instance{}: direct {:.3f} ms, through haproxy {:.3f} ms: "
                           "x{:.3f} ({:+.0f} us)\n",
                           behind + 1, behind == 0 ? "" : "s", median(direct), median(balanced), median(ratios),
                           (median(balanced) - median(direct)) * 1000);
            }
            fmt::print("  {} clients: direct {:.0f}/s, haproxy with 1 instance {:.0f}/s (x{:.3f}), "
                       "with 2 instances {:.0f}/s (x{:.3f})\n",
                       clients, median(rates[0]), median(rates[1]), median(rates[1]) / median(rates[0]),
                       median(rates[2]), median(rates[2]) / median(rates[0]));
        };
        report("HTTP GET /api/v1/samples (an authenticated search), keep-alive:", http_pairs, http_rates);
        report("gRPC AuthService.refresh over TLS:", grpc_pairs, grpc_rates);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "cluster_bench: %s\n", error.what());
        return 1;
    }
    if (failures > 0)
        fmt::print("{} failed calls\n", failures.load());
    // Read without the lock, because load has joined its client threads by now.
    for (const auto& [target, seen] : failures_by_target)
        fmt::print("  {}: {} failed, the first {:.1f} s in: {}\n", target, seen.count, seen.at_seconds, seen.first);
    // Failed HTTP and gRPC calls do not stop the measurement, so they show here in the exit code;
    // a thrown error has already returned 1 above.
    return failures > 0 ? 1 : 0;
}

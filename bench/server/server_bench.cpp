// The reference service measured against references run on the same machine in the
// same run:
//   1. get_audio and the download of a 1 MB FLAC through the plug-in's client, against
//      `curl` fetching the same signed URL;
//   2. a catalogue search over 10,000 entries through the HTTP API, against /healthz;
//   3. a token refresh over gRPC, against an authorised call that reads nothing
//      (report_sample_play of no sample).
#include "BenchServer.h"
#include "domain/Crypto.h"

#include <fmt/format.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

// Each benchmark step passes the median time of an operation and of its reference to print, which
// shows both with their ratio. main builds one BenchServer and hands it to the three steps in
// turn, so they share its storage and its token pair, and the sample that download adds is in the
// catalogue before search fills it. A check that fails inside a step throws; main catches nothing,
// so the program ends there without the remaining figures.
extern char** environ;

namespace
{
using namespace vantrel;
namespace mv = org::mivo::vantrel;
// Steps without a large transfer use runs * 4, that is 124, which is why main prints "or more".
constexpr int runs = 31;

// Runs curl as a child process and waits for it, so the measured time includes starting the
// process. With --fail an HTTP error status gives a non-zero exit code, which throws here.
void curl(const std::string& url)
{
    std::vector<std::string> arguments{"curl", "--silent", "--fail", "--output", "/dev/null", url};
    // These pointers refer to the strings in arguments, which must stay alive and unchanged until
    // the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    // posix_spawnp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    // The order matters: waitpid needs the child that a successful spawn set, and status means
    // something only after waitpid has filled it. A child ended by a signal fails WIFEXITED.
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(child, &status, 0) != child
        || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("curl failed");
}

void print(const char* what, double ours, const char* reference_name, double reference)
{
    fmt::print("{:<44} {:8.3f} ms   {:<26} {:8.3f} ms   ratio {:.2f}\n", what, ours, reference_name, reference,
               ours / reference);
}

void download(bench::BenchServer& bench)
{
    const auto sample = bench.add_noise("Noise 1 MB", 1 << 20);
    // Each fetch is compared with the size of the stored file, so a truncated transfer ends the
    // run instead of counting as a fast one.
    const auto size = std::filesystem::file_size(bench.server->audio_store().path_of(sample.audio_id));
    auto channel = create_service_channel(bench.plugin);
    AuthClient auth(channel);
    auth.update_tokens(bench.pair.access_token, bench.pair.refresh_token);
    AuthorisedStub<AudioService> audio(channel, &auth);
    const auto ours = bench::median_ms(runs, [&] {
        if (audio.fetch_audio(sample.audio_id).size != size)
            throw std::runtime_error("short download");
    });
    // Signed once, outside the timed call, so the reference holds no get_audio request; the URL
    // has to stay valid for all the curl runs.
    const auto url = bench.server->service().audio_urls.signed_url(bench.server->http_base(), sample.audio_id);
    const auto reference = bench::median_ms(runs, [&] { curl(url); });
    print(fmt::format("get_audio + download of {} KiB FLAC", size / 1024).c_str(), ours, "curl of the URL", reference);
}

void search(bench::BenchServer& bench)
{
    auto& storage = bench.server->storage();
    // The fixed seed gives the same catalogue on each run, so figures can be compared between
    // runs.
    std::mt19937 random(7);
    const std::vector<std::string> words{"kick", "snare", "hat", "bass", "pad", "pluck", "stab", "vox", "fx", "perc"};
    server::Peaks peaks{2, 1024, std::vector<float>(4096, 0.5f)};
    for (int i = 0; i < 10000; ++i)
    {
        server::Sample sample;
        sample.audio_id = server::to_hex(server::sha256(std::to_string(i)));
        const auto& word = words[random() % words.size()];
        // The number is padded to five digits: entry 42 ends in "00042", which contains the "00"
        // that one of the queries looks for.
        sample.name = fmt::format("{} {:05}", word, i);
        if (random() % 2)
        {
            sample.kind = server::SampleKind::loop;
            // Gives 70 to 179, so the 110 to 130 filter below selects only part of the loops.
            sample.bpm = 70 + random() % 110;
        }
        sample.duration_seconds = 1 + random() % 8;
        sample.sample_rate = 44100;
        sample.channels = 2;
        sample.tags = {word, random() % 3 ? "drums" : "synth"};
        storage.catalogue().add(sample, peaks);
    }
    // The HTTP queries further down repeat these four filters in the same order; change both lists
    // together, or the storage and HTTP medians no longer describe the same work.
    std::vector<server::SampleQuery> direct{{.text = "kick"},
                                            {.kind = server::SampleKind::loop, .bpm_min = 110.0, .bpm_max = 130.0},
                                            {.tag = std::string("synth"), .offset = 500},
                                            {.text = "00", .kind = server::SampleKind::oneshot}};
    size_t query = 0;
    for (const auto& q : direct)
        fmt::print("  query {}: {:.3f} ms\n", q.text + (q.kind ? " kind" : "") + (q.tag ? " tag" : ""),
                   bench::median_ms(runs, [&] { storage.catalogue().search(q); }));
    // The counter moves on with each call, so the median covers a rotation through the four
    // queries, not one of them.
    const auto in_storage =
        bench::median_ms(runs * 4, [&] { storage.catalogue().search(direct[query++ % direct.size()]); });
    const auto by_id = bench::median_ms(runs * 4, [&] { storage.catalogue().find(5000); });
    print(fmt::format("search over {} entries (storage)", storage.catalogue().count()).c_str(), in_storage,
          "find_sample by id", by_id);

    httplib::Client client("127.0.0.1", bench.server->http_port());
    const httplib::Headers bearer{{"Authorization", "Bearer " + bench.pair.access_token}};
    const std::vector<std::string> queries{"/api/v1/samples?q=kick", "/api/v1/samples?kind=loop&bpmMin=110&bpmMax=130",
                                           "/api/v1/samples?tag=synth&offset=500", "/api/v1/samples?q=00&kind=oneshot"};
    size_t next = 0;
    const auto ours = bench::median_ms(runs * 4, [&] {
        const auto answer = client.Get(queries[next++ % queries.size()], bearer);
        // The result is empty when no response arrived, so it is tested before the status is read.
        if (!answer || answer->status != 200)
            throw std::runtime_error("search failed");
    });
    const auto reference = bench::median_ms(runs * 4, [&] {
        if (!client.Get("/healthz"))
            throw std::runtime_error("healthz failed");
    });
    print(fmt::format("search over {} entries (HTTP)", storage.catalogue().count()).c_str(), ours, "GET /healthz",
          reference);
}

void refresh(bench::BenchServer& bench)
{
    auto channel = create_service_channel(bench.plugin);
    auto auth = mv::AuthService::NewStub(channel);
    auto user = mv::UserService::NewStub(channel);
    // The same refresh token is sent each time and the returned tokens are dropped, so this loop
    // relies on the server accepting a token repeatedly.
    const auto ours = bench::median_ms(runs * 4, [&] {
        // gRPC allows a ClientContext for one call only, hence a new one inside the timed
        // function.
        grpc::ClientContext context;
        mv::RefreshTokensRequest request;
        request.set_refresh_token(bench.pair.refresh_token);
        mv::Tokens answer;
        if (!auth->refresh(&context, request, &answer).ok())
            throw std::runtime_error("refresh failed");
    });
    const auto reference = bench::median_ms(runs * 4, [&] {
        grpc::ClientContext context;
        // The plain stub adds no credentials, so the access token is attached by hand.
        context.AddMetadata("authorization", "Bearer " + bench.pair.access_token);
        mv::SamplePlayRequest request;
        google::protobuf::Empty answer;
        if (!user->report_sample_play(&context, request, &answer).ok())
            throw std::runtime_error("report failed");
    });
    print("refresh (gRPC, TLS)", ours, "report_sample_play(0)", reference);
}
} // namespace

int main()
{
    // Otherwise a write to a connection the other side has closed could end the process by signal
    // instead of returning an error.
    signal(SIGPIPE, SIG_IGN);
    bench::BenchServer bench;
    fmt::print("medians of {} runs or more; ratio = ours / reference\n", runs);
    download(bench);
    search(bench);
    refresh(bench);
    return 0;
}

// Many plug-in instances at once: each client loads audio (get_audio and download),
// reports a play and asks for its cache order, over and over, for the given seconds
// (default 30). Prints throughput; exits non-zero on any error.
// Usage: server_load_bench [CLIENTS=200] [SECONDS=30]
#include "BenchServer.h"

#include <fmt/format.h>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

int main(int argc, char** argv)
{
    using namespace vantrel;
    namespace mv = org::mivo::vantrel;
    signal(SIGPIPE, SIG_IGN);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    bench::BenchServer bench;
    std::vector<server::Sample> samples;
    // The eight size arguments climb from 64 * 1024 to 288 * 1024, so the clients mix small and
    // larger downloads.
    for (int i = 0; i < 8; ++i)
        samples.push_back(bench.add_noise("Noise " + std::to_string(i), (64 + 32 * i) * 1024));

    std::atomic<int64_t> rounds{0}, bytes{0}, errors{0};
    std::atomic<bool> running{true};
    std::string first_error;
    std::mutex error_mutex;
    std::vector<std::thread> threads;
    // Taken before the threads start, so setting up channels counts towards the elapsed time.
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            auto channel = create_service_channel(bench.plugin);
            AuthClient auth(channel);
            auth.update_tokens(bench.pair.access_token, bench.pair.refresh_token);
            AuthorisedStub<AudioService> audio(channel, &auth);
            AuthorisedStub<UserService> user(channel, &auth);
            // Starting at c spreads the clients over the samples: client 0 begins with sample 0,
            // client 9 with sample 1. The flag is read only between rounds, so a round under way
            // is finished.
            for (int i = c; running; ++i)
            {
                try
                {
                    const auto& sample = samples[i % samples.size()];
                    // Added as soon as the download ends, so bytes still count when a later call
                    // of the round fails, while rounds does not.
                    bytes += static_cast<int64_t>(audio.fetch_audio(sample.audio_id).size);
                    mv::SamplePlayRequest play;
                    play.set_sample_id(sample.id);
                    authorised_call(user, &UserService::Stub::report_sample_play, play);
                    mv::OrderCacheRequest order;
                    for (const auto& cached : samples)
                        order.add_audio_ids(cached.audio_id);
                    authorised_call(user, &UserService::Stub::order_recently_played_samples, order);
                    ++rounds;
                }
                catch (const std::exception& error)
                {
                    // The old value is 0 for exactly one thread, so only the first error is kept.
                    // The client then carries on with the next sample.
                    if (errors++ == 0)
                    {
                        const std::scoped_lock lock(error_mutex);
                        first_error = error.what();
                    }
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    running = false;
    for (auto& thread : threads)
        thread.join();
    // Measured after the joins, so the rates also cover the time of rounds that ended after the
    // stop.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("{} clients, {:.1f} s: {} rounds ({:.0f}/s, each get_audio + download + report + order), "
               "{:.1f} MiB/s downloaded, {} errors\n",
               clients, elapsed, rounds.load(), rounds / elapsed, bytes / elapsed / (1 << 20), errors.load());
    // The joins above make reading first_error without the mutex sound.
    if (errors > 0)
        fmt::print("first error: {}\n", first_error);
    return errors > 0 ? 1 : 0;
}

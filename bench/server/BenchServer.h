#pragma once

// The service in-process on free loopback ports, with a throw-away data folder, and the
// plug-in's client code signed in against it.
#include "library/Importer.h"
#include "storage/PrivateFile.h"
#include "app/Server.h"
#include "service/AuthorisedStub.h"
#include "service/ServiceChannel.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

namespace vantrel::bench
{
struct BenchServer
{
    BenchServer()
    {
        std::string pattern = std::filesystem::temp_directory_path() / "vantrel-server-bench-XXXXXX";
        folder = mkdtemp(pattern.data());
        setenv("XDG_DATA_HOME", (folder / "plugin").c_str(), 1); // the client's token cache
        std::filesystem::create_directories(folder / "plugin" / "Vantrel");
        server::Settings settings;
        settings.data_folder = folder / "data";
        settings.grpc_port = 0;
        settings.http_port = 0;
        settings.demo_library = false;
        settings.http_threads = 64;
        settings.log_requests = false;
        settings.limits.failures_per_address = 1000000;
        // One account stands in for every client: its reports are not one plug-in's.
        settings.play_limits.reports_per_account = 1000000000;
        server = std::make_unique<server::Server>(settings, log);
        server->start();
        pair =
            server->service().accounts.new_session(*server->storage().accounts().create("bench@example.org", "unused"));
        plugin = {"localhost:" + std::to_string(server->grpc_port()), server::read_file(server->tls().ca_certificate),
                  server->http_base()};
    }
    ~BenchServer()
    {
        server->stop();
        std::filesystem::remove_all(folder);
    }

    // A catalogue entry of white noise, which FLAC hardly shrinks: about `bytes` stored.
    server::Sample add_noise(const std::string& name, size_t bytes)
    {
        // Two channels of 16 bits make 4 bytes a frame, and 6% more makes up for what FLAC saves:
        // 1,000,000 bytes ask for about 265,000 frames.
        const int frames = static_cast<int>(bytes / 4 * 1.06);
        juce::AudioBuffer<float> audio(2, frames);
        // Seeded by the size, so equal sizes give identical audio, whatever the name.
        std::mt19937 random(static_cast<unsigned>(bytes));
        std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample(c, i, noise(random));
        server::Importer importer(server->storage(), server->audio_store());
        return *importer.import_audio(name, audio, 44100, 16, {}).sample;
    }

    std::filesystem::path folder;
    std::ostringstream log;
    std::unique_ptr<server::Server> server;
    server::TokenPair pair;
    ServiceSettings plugin;
};

// Median of runs of work, in milliseconds.
inline double median_ms(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle times, index 2 of 4. runs must be at
    // least 1.
    return times[times.size() / 2];
}
} // namespace vantrel::bench

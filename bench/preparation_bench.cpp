// Sample preparation measured against references run on the same machine in the same
// run:
//   1. restretch of a 10 s stereo 44.1 kHz file (x1.1, +3 semitones) against
//      `rubberband -3 -t 1.1 -p 3` on the same file;
//   2. a cache-hit synchronise pass of a 30 s stereo one-shot against `flac -d` of the
//      same file;
//   3. the peak memory of loading a 60 s stereo sample against its decoded float size.
#include "base/DataFolder.h"
#include "plugin/PluginProcessor.h"
#include "preparation/Restretcher.h"

#include <fmt/format.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using vantrel::AudioPluginAudioProcessor;
constexpr double rate = 44100.0;
constexpr int repetitions = 5;

juce::AudioBuffer<float> music_like(double seconds)
{
    const int length = static_cast<int>(seconds * rate);
    juce::AudioBuffer<float> audio(2, length);
    juce::Random random(3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const double tone = 0.3 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t)
                + 0.2 * std::sin(2 * M_PI * 331.0 * t) * std::exp(-std::fmod(t, 0.5) * 6.0);
            audio.setSample(c, i, static_cast<float>(tone + 0.05 * (random.nextFloat() - 0.5)));
        }
    return audio;
}

void write_audio(juce::AudioFormat& format, const fs::path& path, const juce::AudioBuffer<float>& audio)
{
    fs::remove(path);
    juce::File file(path.string());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(file), rate, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// Best of several runs, in seconds.
double best_time(const std::function<void()>& work)
{
    double best = 1e9;
    for (int i = 0; i < repetitions; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void run_command(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// A processor whose synchroniser thread is stopped, so passes run here.
std::unique_ptr<AudioPluginAudioProcessor> quiet_processor()
{
    auto processor =
        std::make_unique<AudioPluginAudioProcessor>(vantrel::ServiceSettings{"127.0.0.1:9", "", "http://127.0.0.1:1"});
    processor->preparation().stop();
    processor->activity_reporter().stop();
    return processor;
}

void publish_one_shot(AudioPluginAudioProcessor& processor, const std::string& audio_id)
{
    vantrel::SampleSettings settings;
    settings.audio_id = audio_id;
    settings.envelope = {0.0f, 0.0f};
    processor.request_settings(settings);
}

void silence_stdout(bool silent)
{
    static int saved = -1;
    std::fflush(stdout);
    if (silent)
    {
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    else if (saved >= 0)
    {
        dup2(saved, 1);
        close(saved);
    }
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce_runtime;
    std::string pattern = fs::temp_directory_path() / "vantrel-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;

    // 1. Restretch.
    const auto ten_seconds = music_like(10.0);
    write_audio(wav, folder / "ten.wav", ten_seconds);
    auto source = std::make_shared<juce::AudioBuffer<float>>(ten_seconds);
    const double pitch = std::pow(2.0, 3.0 / 12.0);
    silence_stdout(true);
    const double ours_stretch = best_time([&] { vantrel::restretch(source, rate, 1.1, pitch, {}); });
    silence_stdout(false);
    const double cli_stretch = best_time([&] {
        run_command(fmt::format("rubberband -3 -q -t 1.1 -p 3 '{}' '{}' > /dev/null 2>&1",
                                (folder / "ten.wav").string(), (folder / "ten-out.wav").string()));
    });
    fmt::print(
        "restretch 10 s stereo x1.1 +3 st: vantrel {:.3f} s, rubberband -3 {:.3f} s, ratio {:.3f} (target <= 1.05)\n",
        ours_stretch, cli_stretch, ours_stretch / cli_stretch);

    // 2. Cache-hit pass of a 30 s one-shot: two cached copies, loaded in turn.
    const auto thirty_seconds = music_like(30.0);
    fs::create_directories(vantrel::audio_folder());
    write_audio(flac, vantrel::cached_sample_path("thirty-a"), thirty_seconds);
    fs::copy_file(vantrel::cached_sample_path("thirty-a"), vantrel::cached_sample_path("thirty-b"));
    {
        auto processor = quiet_processor();
        int turn = 0;
        silence_stdout(true);
        const double ours_pass = best_time([&] {
            publish_one_shot(*processor, turn++ % 2 == 0 ? "thirty-a" : "thirty-b");
            processor->preparation().prepare_once();
        });
        silence_stdout(false);
        const double cli_decode = best_time([&] {
            run_command(
                fmt::format("flac -d -s -f -o /dev/null '{}'", vantrel::cached_sample_path("thirty-a").string()));
        });
        fmt::print(
            "cache-hit pass, 30 s stereo one-shot: vantrel {:.3f} s, flac -d {:.3f} s, ratio {:.3f} (target <= 1.0)\n",
            ours_pass, cli_decode, ours_pass / cli_decode);
    }

    // 3. Peak memory while a 60 s sample loads from the cache.
    const auto sixty_seconds = music_like(60.0);
    write_audio(flac, vantrel::cached_sample_path("sixty"), sixty_seconds);
    write_audio(flac, vantrel::cached_sample_path("short"), music_like(0.5));
    {
        auto processor = quiet_processor();
        silence_stdout(true);
        publish_one_shot(*processor, "short"); // warms up the decoder and the logging
        processor->preparation().prepare_once();
        publish_one_shot(*processor, "");
        silence_stdout(false);
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak at the current size
        const long before = status_kib("VmRSS:");
        silence_stdout(true);
        publish_one_shot(*processor, "sixty");
        processor->preparation().prepare_once();
        silence_stdout(false);
        const long peak = status_kib("VmHWM:");
        const double decoded_kib = 60.0 * rate * 2 * sizeof(float) / 1024.0;
        fmt::print("peak memory loading 60 s stereo: {:.1f} MiB over {:.1f} MiB of decoded floats, ratio {:.3f} "
                   "(target <= 2.1)\n",
                   (peak - before) / 1024.0, decoded_kib / 1024.0, (peak - before) / decoded_kib);
    }
    fs::remove_all(folder);
    return 0;
}

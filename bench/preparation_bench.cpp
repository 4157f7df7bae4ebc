// Sample preparation measured against references run on the same machine in the same
// run:
//   1. restretch of a 10 s stereo 44.1 kHz file (x1.1, +3 semitones) against
//      `rubberband -3 -t 1.1 -p 3` on the same file;
//   2. a cache-hit synchronise pass of a 30 s stereo one-shot against `flac -d` of the
//      same file;
//   3. the peak memory of loading a 60 s stereo sample against its decoded float size,
//      unstretched and stretched (against the larger of source and stretched audio);
//   4. how soon a 10 s and a 60 s loop at 120 BPM become playable at 128 BPM (first
//      slice, every slice, the finer stretch in place) against the pass that decodes
//      the whole sample and stretches it with the finer engine before anything plays;
//   5. the pass that cuts a 60 s loop playing at 128 BPM anew when its sensitivity
//      (Transients) or a marker (Manual) moves, against its goal of 50 ms.
#include "base/DataFolder.h"
#include "plugin/PluginProcessor.h"
#include "preparation/Restretcher.h"

#include "RunProgram.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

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

// Runs a reference tool without a shell, its output discarded.
void run_tool(std::vector<std::string> arguments)
{
    const auto name = arguments.front();
    if (vantrel::bench::run_program(std::move(arguments), vantrel::bench::Output::discarded) != 0)
        throw std::runtime_error("failed: " + name);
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
    preparation_parts(*processor).preparation().stop();
    service_parts(*processor).activity_reporter().stop();
    return processor;
}

void publish_one_shot(AudioPluginAudioProcessor& processor, const std::string& audio_id)
{
    vantrel::SampleSettings settings;
    settings.audio_id = audio_id;
    settings.envelope = {0.0f, 0.0f};
    processor.request_settings(settings);
}

class FixedTempo : public juce::AudioPlayHead
{
public:
    explicit FixedTempo(double bpm) : bpm(bpm) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        return info;
    }

private:
    double bpm;
};

// One block, so the processor sees the host's tempo.
void run_block(AudioPluginAudioProcessor& processor)
{
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);
}

void publish_loop(AudioPluginAudioProcessor& processor, const std::string& audio_id, float bpm)
{
    vantrel::SampleSettings settings;
    settings.audio_id = audio_id;
    settings.envelope = {0.0f, 0.0f};
    settings.loop = vantrel::LoopSettings{bpm, 4.0f};
    processor.request_settings(settings);
}

struct LoopTimes
{
    double first = 0.0;
    double all = 0.0;
    double final = 0.0;
};

// Times one pass of a loop from its request: until a first sound exists, until loading
// ends, until the pass (and with it the finer stretch) is done.
LoopTimes time_loop_pass(AudioPluginAudioProcessor& processor, const std::string& audio_id)
{
    using clock = std::chrono::steady_clock;
    LoopTimes times;
    std::atomic<bool> done{false};
    const auto start = clock::now();
    std::thread watcher([&] {
        const auto since = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };
        bool seen_sound = false;
        while (!done)
        {
            if (!seen_sound)
            {
                const juce::ScopedLock lock(playback_parts(processor).engine().getLock());
                seen_sound = playback_parts(processor).engine().getNumSounds() > 0;
                if (seen_sound)
                    times.first = since();
            }
            if (seen_sound && times.all == 0.0 && !preparation_parts(processor).preparation_status().loading())
                times.all = since();
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    });
    publish_loop(processor, audio_id, 120.0f);
    preparation_parts(processor).preparation().prepare_once();
    times.final = std::chrono::duration<double>(clock::now() - start).count();
    done = true;
    watcher.join();
    if (times.all == 0.0)
        times.all = times.final;
    return times;
}

// What a pass did before anything could play: decode it all, then the finer stretch.
double time_full_restretch(const fs::path& file, double ratio)
{
    const auto start = std::chrono::steady_clock::now();
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader(
        flac.createReaderFor(new juce::FileInputStream(juce::File(file.string())), true));
    auto decoded = std::make_shared<juce::AudioBuffer<float>>(static_cast<int>(reader->numChannels),
                                                              static_cast<int>(reader->lengthInSamples));
    reader->read(decoded.get(), 0, static_cast<int>(reader->lengthInSamples), 0, true, true);
    vantrel::restretch(decoded, reader->sampleRate, ratio, 1.0, {});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    const mode_t null_mode = vantrel::bench::null_device_mode();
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
        run_tool({"rubberband", "-3", "-q", "-t", "1.1", "-p", "3", (folder / "ten.wav").string(),
                  (folder / "ten-out.wav").string()});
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
            preparation_parts(*processor).preparation().prepare_once();
        });
        silence_stdout(false);
        const double cli_decode = best_time([&] {
            // Decoded to its standard output: flac given a device as its output file copies the
            // input's mode onto it.
            run_tool({"flac", "-d", "-s", "-c", vantrel::cached_sample_path("thirty-a").string()});
        });
        fmt::print(
            "cache-hit pass, 30 s stereo one-shot: vantrel {:.3f} s, flac -d {:.3f} s, ratio {:.3f} (target <= 1.0)\n",
            ours_pass, cli_decode, ours_pass / cli_decode);
    }

    // 3. Peak memory while a 60 s sample loads from the cache, as a one-shot played as it
    // is, then as a loop at 120 BPM played at 128.
    const auto sixty_seconds = music_like(60.0);
    write_audio(flac, vantrel::cached_sample_path("sixty"), sixty_seconds);
    write_audio(flac, vantrel::cached_sample_path("short"), music_like(0.5));
    FixedTempo host_at_128(128.0);
    {
        const double decoded_kib = 60.0 * rate * 2 * sizeof(float) / 1024.0;
        const auto peak_loading = [&](const std::function<void(AudioPluginAudioProcessor&)>& publish) {
            auto processor = quiet_processor();
            processor->setPlayHead(&host_at_128);
            processor->prepareToPlay(rate, 512);
            run_block(*processor);
            silence_stdout(true);
            publish_one_shot(*processor, "short"); // warms up the decoder and the logging
            preparation_parts(*processor).preparation().prepare_once();
            publish_one_shot(*processor, "");
            preparation_parts(*processor).preparation().prepare_once();
            silence_stdout(false);
            std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak at the current size
            const long before = status_kib("VmRSS:");
            silence_stdout(true);
            publish(*processor);
            preparation_parts(*processor).preparation().prepare_once();
            silence_stdout(false);
            return static_cast<double>(status_kib("VmHWM:") - before);
        };
        const double plain = peak_loading([](auto& processor) { publish_one_shot(processor, "sixty"); });
        fmt::print("peak memory loading 60 s stereo: {:.1f} MiB over {:.1f} MiB of decoded floats, ratio {:.3f} "
                   "(target <= 1.05)\n",
                   plain / 1024.0, decoded_kib / 1024.0, plain / decoded_kib);
        const double stretched_kib = decoded_kib * std::max(1.0, 120.0 / 128.0);
        const double stretched = peak_loading([](auto& processor) { publish_loop(processor, "sixty", 120.0f); });
        fmt::print("peak memory loading 60 s stereo stretched 120 -> 128 BPM: {:.1f} MiB over {:.1f} MiB (the larger "
                   "of source and stretched), ratio {:.3f} (target <= 2.05)\n",
                   stretched / 1024.0, stretched_kib / 1024.0, stretched / stretched_kib);
    }

    // 4. A loop becoming playable at another tempo than its own.
    for (const int seconds : {10, 60})
    {
        const auto name = fmt::format("loop-{}", seconds);
        if (seconds != 60)
            write_audio(flac, vantrel::cached_sample_path(name), music_like(seconds));
        else
            fs::copy_file(vantrel::cached_sample_path("sixty"), vantrel::cached_sample_path(name));
        auto processor = quiet_processor();
        processor->setPlayHead(&host_at_128);
        processor->prepareToPlay(rate, 512);
        run_block(*processor);
        silence_stdout(true);
        // Best of three, ours and the reference taking turns so that both see the same
        // machine.
        LoopTimes best{1e9, 1e9, 1e9};
        double today = 1e9;
        for (int run = 0; run < 3; ++run)
        {
            publish_one_shot(*processor, "");
            preparation_parts(*processor).preparation().prepare_once();
            const auto times = time_loop_pass(*processor, name);
            best = {std::min(best.first, times.first), std::min(best.all, times.all),
                    std::min(best.final, times.final)};
            today = std::min(today, time_full_restretch(vantrel::cached_sample_path(name), 120.0 / 128.0));
        }
        silence_stdout(false);
        fmt::print("first playable, {} s loop: {:.3f} s (all slices {:.3f} s, final {:.1f} s, full restretch today "
                   "{:.1f} s)\n",
                   seconds, best.first, best.all, best.final, today);
        fmt::print("  targets: first <= 0.25 s, all slices <= 1 s, final / today {:.3f} (target <= 1.10)\n",
                   best.final / today);
    }
    // 5. Reslicing the 60 s loop, stretched and playing, when only where it is cut changes.
    {
        auto processor = quiet_processor();
        processor->setPlayHead(&host_at_128);
        processor->prepareToPlay(rate, 512);
        run_block(*processor);
        silence_stdout(true);
        vantrel::SampleSettings loop;
        loop.audio_id = "loop-60";
        loop.envelope = {0.0f, 0.0f};
        loop.loop = vantrel::LoopSettings{120.0f, 4.0f};
        loop.slice_mode = vantrel::SliceMode::transients;
        processor->request_settings(loop);
        preparation_parts(*processor).preparation().prepare_once(); // decoded, stretched, onsets found
        auto& engine = playback_parts(*processor).engine();
        std::vector<int> slice_counts;
        int turn = 0;
        const double sensitivity = best_time([&] {
            processor->edit_settings(
                [&](vantrel::SampleSettings& s) { s.sensitivity = turn++ % 2 == 0 ? 80.f : 30.f; });
            preparation_parts(*processor).preparation().prepare_once();
            slice_counts.push_back(engine.getNumSounds());
        });
        processor->edit_settings([](vantrel::SampleSettings& s) {
            s.slice_mode = vantrel::SliceMode::manual;
            s.markers.clear();
            for (int i = 1; i <= 100; ++i)
                s.markers.push_back(i * 0.55);
        });
        preparation_parts(*processor).preparation().prepare_once();
        const double marker = best_time([&] {
            processor->edit_settings(
                [&](vantrel::SampleSettings& s) { s.markers[50] += turn++ % 2 == 0 ? 0.1 : -0.1; });
            preparation_parts(*processor).preparation().prepare_once();
            slice_counts.push_back(engine.getNumSounds());
        });
        silence_stdout(false);
        fmt::print("reslice of a 60 s loop stretched 120 -> 128 BPM, sensitivity moved: {:.3f} ms (goal <= 50 ms)\n",
                   sensitivity * 1000.0);
        fmt::print("reslice of a 60 s loop stretched 120 -> 128 BPM, a marker moved: {:.3f} ms (goal <= 50 ms)\n",
                   marker * 1000.0);
        fmt::print("  slices after each pass: {}\n", fmt::join(slice_counts, " "));
    }

    fs::remove_all(folder);
    const mode_t null_mode_after = vantrel::bench::null_device_mode();
    fmt::print("/dev/null mode before {:o}, after {:o}\n", null_mode & 07777, null_mode_after & 07777);
    if (null_mode_after != null_mode)
    {
        fmt::print(stderr, "the run changed the mode of /dev/null\n");
        return 1;
    }
    return 0;
}

#include "playback/SliceLayout.h"
#include "base/DataFolder.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SampleSettingsConversion.h"
#include "support/SettingsAccess.h"
#include "support/Eventually.h"
#include "support/TestAudio.h"
#include "support/TestFileServer.h"
#include "support/TestFlac.h"
#include "support/TestPki.h"
#include "support/TestService.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

namespace vantrel::testing
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sample rate of the served files, which differs from the host's 48000. Prepared audio keeps this
// rate, so expected lengths are computed from it.
constexpr double rate = 44100.0;

// Steps on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// User and system time of the whole process, so the test servers' threads are included. Only the
// difference between two readings is of use.
double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class SamplePreparation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::remove_all(audio_folder());
        // The service puts the requested id in place of {id}, so one template fits each file
        // registered by offer().
        service.set_audio_url(files.base_url() + "/audio/{id}.flac?token=t");
        processor = make_processor();
    }
    void TearDown() override
    {
        // The processor is destroyed before its folder is removed, so a pass still running cannot
        // write into it afterwards.
        processor.reset();
        fs::remove_all(audio_folder());
    }

    std::unique_ptr<AudioPluginAudioProcessor> make_processor()
    {
        auto made = std::make_unique<AudioPluginAudioProcessor>(test_pki().settings_for(service.endpoint()));
        made->prepareToPlay(48000, 512);
        made->setPlayHead(&play_head);
        preparation_parts(*made).preparation().set_timing({20ms, 200ms});
        return made;
    }

    // The path has to match the template set in SetUp. Nothing is downloaded until a sample with
    // this id is requested.
    void offer(const std::string& audio_id, double seconds)
    {
        files.serve("/audio/" + audio_id + ".flac", flac_file(2, seconds, rate));
    }

    // What the host reports in its next block.
    void host_tempo(std::optional<double> bpm)
    {
        // Setting the field alone tells the processor nothing; it learns the tempo when the block
        // below is rendered.
        play_head.bpm = bpm;
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        processor->processBlock(block, midi);
    }

    // Returns a copy, so a value taken earlier does not change while the worker goes on.
    SampleConfig applied() { return applied_config(*processor); }

    // Waits for the preparation to reach a state and finish its pass.
    template <typename Condition>
    void settle(Condition condition, std::chrono::seconds limit = 30s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        const auto& status = preparation_parts(*processor).preparation_status();
        while (!(condition() && !status.loading() && !status.refining()))
        {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the preparation never got there";
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(20ms);
    }

    // Waits until a pass has decoded the audio; a restretch follows at once.
    void wait_until_audio(const std::string& audio_id)
    {
        // Returns in the middle of a pass, unlike settle(), which is what the cancellation tests
        // need. The tight polling keeps most of the following restretch ahead of the caller.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (applied().audio_id() != audio_id)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the audio never arrived";
            std::this_thread::sleep_for(1ms);
        }
    }

    // Fills in each field a loop needs, with a fixed id that a test can look for. Touching
    // mutable_loop() is what makes it a loop; clear_loop() turns the result into a one-shot.
    static SampleConfig loop_config(const std::string& audio_id, float bpm, float steps, bool reversed)
    {
        SampleConfig config;
        config.set_id(11);
        config.set_audio_id(audio_id);
        config.set_release(0.01f);
        config.set_stretch(1.0f);
        config.set_reversed(reversed);
        config.mutable_loop()->set_bpm(bpm);
        config.mutable_loop()->set_slice_steps(steps);
        return config;
    }

    size_t expected_slices(double tempo, double steps)
    {
        return plan_loop_slices(
                   static_cast<uint64_t>(playback_parts(*processor).engine().playing_audio()->getNumSamples()), rate,
                   tempo, steps, 60)
            .size();
    }

    // The processor is declared last and so destroyed first, while the servers and the play head
    // it uses still exist.
    TestService service{test_pki().localhost};
    TestFileServer files{&test_pki().localhost};
    FixedTempoPlayHead play_head;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
};

TEST_F(SamplePreparation, LoopGoesFromDownloadToReversedSlicesAndComesFromTheCacheNextTime)
{
    offer("loop-a", 3.0);
    host_tempo(100.0);
    ::testing::internal::CaptureStdout();
    request_config(*processor, loop_config("loop-a", 120.0f, 1.0f, true));
    settle([&] { return applied().audio_id() == "loop-a" && applied().reversed(); });
    const auto output = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(service.count("get_audio"), 1);
    EXPECT_EQ(files.requests(), std::vector<std::string>{"/audio/loop-a.flac?token=t"});
    EXPECT_TRUE(fs::exists(cached_sample_path("loop-a")));
    EXPECT_EQ(preparation_parts(*processor).preparation_status().stretched_bpm(), 100.0);
    // Stretched audio is made straight from the decoder; the decoded source is not kept.
    EXPECT_EQ(playback_parts(*processor).engine().source_audio(), nullptr);
    EXPECT_NEAR(playback_parts(*processor).engine().playing_audio()->getNumSamples(), 3 * 44100 * 1.2,
                0.02 * 3 * 44100);
    EXPECT_EQ(static_cast<size_t>(playback_parts(*processor).engine().getNumSounds()), expected_slices(100.0, 1.0));
    EXPECT_GE(playback_parts(*processor).engine().getNumSounds(), 6);
    EXPECT_EQ(applied().loop().bpm(), 120.0f);
    EXPECT_EQ(applied().loop().slice_steps(), 1.0f);
    EXPECT_EQ(applied().id(), 11u);
    for (const char* line : {"published config update: loading: true\n", "Cache MISS: sample loop-a",
                             "Successfully updated Audio: loop-a\n", "Updating BPM from nan to 100\n",
                             "Restretching audio by: 1.2, detune-ratio: 1\n", "Reversing sample\n",
                             "published config update: loading: false\n", "Synchronised sample config elapsed in: "})
        EXPECT_NE(output.find(line), std::string::npos) << line << " missing in:\n" << output;

    // Toggling only the direction reverses the prepared audio and nothing else.
    const juce::AudioBuffer<float> reversed_audio = *playback_parts(*processor).engine().playing_audio();
    ::testing::internal::CaptureStdout();
    edit_config(*processor, [](SampleConfig& config) { config.set_reversed(false); });
    settle([&] { return !applied().reversed(); });
    const auto toggle_output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(toggle_output.find("Restretching"), std::string::npos) << toggle_output;
    const auto& forward = *playback_parts(*processor).engine().playing_audio();
    ASSERT_EQ(forward.getNumSamples(), reversed_audio.getNumSamples());
    const int n = forward.getNumSamples();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; i += 97)
            ASSERT_EQ(forward.getSample(c, i), reversed_audio.getSample(c, n - 1 - i)) << i;

    // The next instance finds the sample on disk.
    processor = make_processor();
    ::testing::internal::CaptureStdout();
    request_config(*processor, loop_config("loop-a", 120.0f, 1.0f, false));
    settle([&] { return applied().audio_id() == "loop-a"; });
    const auto second_output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(second_output.find("Cache HIT: sample loop-a"), std::string::npos) << second_output;
    EXPECT_EQ(service.count("get_audio"), 1);
    EXPECT_EQ(files.requests().size(), 1u);
}

// A loop of drum-like hits at known times: white noise struck at full level that decays
// over 60 ms, the quieter ones at 30 %.
const std::vector<double> hit_times{0.5, 1.25, 2.0, 2.6, 3.1};

std::string hits_flac(double seconds)
{
    juce::AudioBuffer<float> audio(2, static_cast<int>(seconds * rate));
    audio.clear();
    juce::Random noise(3);
    for (size_t h = 0; h < hit_times.size(); ++h)
    {
        const int start = static_cast<int>(std::lround(hit_times[h] * rate));
        const float level = h % 2 == 0 ? 0.9f : 0.3f;
        for (int i = 0; start + i < audio.getNumSamples() && i < static_cast<int>(0.3 * rate); ++i)
        {
            const float value = level * std::exp(-static_cast<float>(i) / (0.06f * static_cast<float>(rate)))
                * (noise.nextFloat() * 2.0f - 1.0f);
            for (int c = 0; c < 2; ++c)
                audio.setSample(c, start + i, value);
        }
    }
    return flac_of(audio, rate);
}

std::vector<uint64_t> slice_starts(VantrelSynth& engine)
{
    // The preparation may be replacing the sounds meanwhile: read them as the audio thread does.
    const juce::ScopedLock reading(engine.getLock());
    std::vector<uint64_t> starts;
    for (int i = 0; i < engine.getNumSounds(); ++i)
        if (auto* slice = dynamic_cast<VantrelLoopSlice*>(engine.getSound(i).get()))
            starts.push_back(slice->start_sample);
    std::sort(starts.begin(), starts.end());
    return starts;
}

// Where a hit lies in audio: the first sample near expected that reaches a tenth of the
// loudest within 20 ms of it, or (reversed, the hit's decay leading up to it) the last.
int64_t hit_near(const juce::AudioBuffer<float>& audio, int64_t expected, bool reversed)
{
    const auto window = static_cast<int64_t>(0.02 * rate);
    const int64_t from = std::max<int64_t>(0, expected - window);
    const int64_t to = std::min<int64_t>(audio.getNumSamples(), expected + window);
    float loudest = 0.0f;
    for (int64_t i = from; i < to; ++i)
        loudest = std::max(loudest, std::abs(audio.getSample(0, static_cast<int>(i))));
    int64_t found = -1;
    for (int64_t i = from; i < to; ++i)
        if (std::abs(audio.getSample(0, static_cast<int>(i))) >= 0.1f * loudest)
        {
            found = i;
            if (!reversed)
                break;
        }
    return found;
}

class SliceModes : public SamplePreparation
{
protected:
    void SetUp() override
    {
        fs::remove_all(data_folder() / "onsets");
        SamplePreparation::SetUp();
    }
    void TearDown() override
    {
        SamplePreparation::TearDown();
        fs::remove_all(data_folder() / "onsets");
    }
    void choose_loop(const std::string& audio_id, SliceMode mode, std::vector<double> markers = {})
    {
        auto settings = sample_settings_of(loop_config(audio_id, 120.0f, 1.0f, false));
        settings.slice_mode = mode;
        settings.markers = std::move(markers);
        processor->request_settings(settings);
    }
    VantrelSynth& engine() { return playback_parts(*processor).engine(); }
};

// Markers are in the source's time: stretched from 120 to 128 BPM, and then reversed,
// every slice starts on its hit within 1 ms.
TEST_F(SliceModes, MarkersStayOnTheirHitsThroughAStretchAndAReverse)
{
    files.serve("/audio/hits.flac", hits_flac(4.0));
    host_tempo(128.0);
    choose_loop("hits", SliceMode::manual, hit_times);
    settle([&] { return applied().audio_id() == "hits" && applied().markers_size() == 5; });
    const double one_ms = rate / 1000.0;
    for (const bool reversed : {false, true})
    {
        if (reversed)
        {
            edit_config(*processor, [](SampleConfig& config) { config.set_reversed(true); });
            settle([&] { return applied().reversed(); });
        }
        const auto& audio = *engine().playing_audio();
        const auto frames = static_cast<int64_t>(audio.getNumSamples());
        EXPECT_NEAR(static_cast<double>(frames), 4.0 * rate * 120.0 / 128.0, 0.01 * rate);
        const auto starts = slice_starts(engine());
        ASSERT_EQ(starts.size(), hit_times.size() + 1) << (reversed ? "reversed" : "forward");
        for (const double hit : hit_times)
        {
            const auto nominal = static_cast<int64_t>(hit * rate * 120.0 / 128.0);
            const int64_t expected = reversed ? frames - nominal : nominal;
            const int64_t heard = hit_near(audio, expected, reversed);
            const auto nearest = *std::min_element(starts.begin(), starts.end(), [&](uint64_t a, uint64_t b) {
                return std::abs(static_cast<int64_t>(a) - heard) < std::abs(static_cast<int64_t>(b) - heard);
            });
            EXPECT_NEAR(static_cast<double>(nearest), static_cast<double>(heard), one_ms)
                << "hit at " << hit << (reversed ? " reversed" : "");
        }
    }
}

// The mode, the sensitivity and the markers cut the audio that plays anew: nothing is
// downloaded, decoded or stretched again, and the page hears where the slices now start.
TEST_F(SliceModes, ModeSensitivityAndMarkersResliceTheSameAudio)
{
    files.serve("/audio/hits.flac", hits_flac(4.0));
    host_tempo(128.0);
    choose_loop("hits", SliceMode::beats);
    settle([&] { return applied().audio_id() == "hits"; });
    const auto* stretched = engine().playing_audio().get();
    const auto beats = slice_starts(engine()).size();
    EXPECT_EQ(beats, expected_slices(128.0, 1.0));

    // As a host's automation moves them.
    auto& parameters = parameter_parts(*processor).host_parameters();
    const auto host_sets = [&](ParameterId id, float value) {
        auto& parameter = parameters.parameter(id);
        parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
    };
    const auto cut = [&] { return preparation_parts(*processor).preparation_status().cut(); };
    struct Step
    {
        const char* what;
        std::function<void()> change;
        size_t slices;
    };
    // At the highest sensitivity every onset found cuts, the faint ones in the hits' tails too.
    const auto every_onset = [&] {
        const auto kept = preparation_parts(*processor).sample_cache().kept_onsets("hits");
        return kept ? kept->size() + 1 : 0;
    };
    const std::vector<Step> steps{
        {"transients at the default sensitivity", [&] { host_sets(ParameterId::slice_mode, 0.5f); },
         hit_times.size() + 1},
        {"the highest sensitivity", [&] { host_sets(ParameterId::sensitivity, 100.0f); }, 0},
        {"manual, no markers", [&] { host_sets(ParameterId::slice_mode, 1.0f); }, 1},
        {"two markers",
         [&] { edit_config(*processor, [](SampleConfig& c) { c.add_markers(1.0), c.add_markers(2.0); }); }, 3},
        {"a marker moved",
         [&] {
             edit_config(*processor,
                         [](SampleConfig& c) { c.clear_markers(), c.add_markers(0.4), c.add_markers(2.0); });
         },
         3},
    };
    bool first = true;
    for (auto step : steps)
    {
        if (step.slices == 0)
        {
            step.slices = every_onset();
            ASSERT_GT(step.slices, hit_times.size() + 1) << "no faint onsets found: the step shows nothing";
        }
        ::testing::internal::CaptureStdout();
        step.change();
        settle([&] { return slice_starts(engine()).size() == step.slices; });
        const auto output = ::testing::internal::GetCapturedStdout();
        {
            const juce::ScopedLock reading(engine().getLock());
            EXPECT_EQ(engine().playing_audio().get(), stretched) << step.what;
        }
        for (const char* redone : {"Restretching", "Quick stretch", "Successfully updated Audio"})
            EXPECT_EQ(output.find(redone), std::string::npos) << step.what << ": " << redone << " in\n" << output;
        // Found when Transients first asks for them, in the source, once.
        EXPECT_EQ(occurrences(output, "Onsets found"), first ? 1 : 0) << step.what << ":\n" << output;
        first = false;
        EXPECT_EQ(cut().starts.size(), step.slices) << step.what;
        EXPECT_NEAR(cut().duration, 4.0, 1e-6) << step.what;
    }
    // The slices the page hears of: in source seconds, on the markers.
    const auto starts = cut().starts;
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NEAR(starts[1], 0.4, 0.001);
    EXPECT_NEAR(starts[2], 2.0, 0.001);
    EXPECT_EQ(service.count("get_audio"), 1);
}

// Transients slice at the onsets, found once per audio and kept beside it in the cache;
// the next instance reads them back, and a kept file that does not read is found anew.
TEST_F(SliceModes, OnsetsAreFoundOncePerAudioAndKeptBesideIt)
{
    files.serve("/audio/hits.flac", hits_flac(4.0));
    ::testing::internal::CaptureStdout();
    choose_loop("hits", SliceMode::transients);
    settle([&] { return applied().audio_id() == "hits"; });
    auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(output, "Onsets found"), 1) << output;
    const auto kept = data_folder() / "onsets" / "hits";
    EXPECT_TRUE(fs::exists(kept));
    // Unstretched at its own tempo: each slice on its hit within 10 ms.
    const auto starts = slice_starts(engine());
    ASSERT_EQ(starts.size(), hit_times.size() + 1);
    for (size_t i = 0; i < hit_times.size(); ++i)
        EXPECT_NEAR(static_cast<double>(starts[i + 1]) / rate, hit_times[i], 0.01) << i;

    for (const bool spoilt : {false, true})
    {
        if (spoilt)
            std::ofstream(kept, std::ios::binary | std::ios::trunc) << "VNTRONS1\x05\x00\x00\x00short";
        processor = make_processor();
        ::testing::internal::CaptureStdout();
        choose_loop("hits", SliceMode::transients);
        settle([&] { return applied().audio_id() == "hits"; });
        output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(slice_starts(engine()), starts) << (spoilt ? "found anew" : "read back");
        EXPECT_EQ(occurrences(output, "Onsets found"), spoilt ? 1 : 0) << output;
        EXPECT_EQ(occurrences(output, "Onsets of sample hits read from the cache"), spoilt ? 0 : 1) << output;
        if (spoilt)
            EXPECT_NE(output.find("Removed unreadable onsets of sample hits"), std::string::npos) << output;
    }
}

// Whatever a project saved reads back into the same prepared sample, and saves again as
// the same bytes, so a host never sees a project as changed just for being opened.
TEST_F(SamplePreparation, SavedStatesRestoreToTheSameBytes)
{
    offer("loop-s", 2.0);
    offer("shot-s", 1.0);
    host_tempo(100.0);
    auto loop = loop_config("loop-s", 120.0f, 2.0f, true);
    loop.set_attack(0.25f);
    loop.set_detune(-2.0f);
    auto one_shot = loop_config("shot-s", 120.0f, 4.0f, false);
    one_shot.clear_loop();
    one_shot.set_detune(3.5f);
    one_shot.set_release(2.0f);
    one_shot.set_stretch(1.25f);
    auto everything = loop;
    everything.set_release(0.5f);
    everything.set_stretch(0.8f);
    everything.mutable_loop()->set_slice_steps(0.5f);
    PlayerSettings moved;
    moved.gain_db = -7.5f;
    moved.velocity_percent = 40.0f;
    moved.play_mode = PlayMode::to_end;
    moved.slice_voices = SliceVoices::mono;
    moved.quality = Quality::high;
    struct Case
    {
        const char* name;
        std::optional<SampleConfig> sample; // none: a fresh instance
        bool sized;
        PlayerSettings player;
    };
    for (const auto& c : {Case{"empty instance", std::nullopt, false, {}},
                          Case{"empty, editor shown", std::nullopt, true, {}}, Case{"one-shot", one_shot, false, {}},
                          Case{"loop", loop, true, {}}, Case{"every parameter moved", everything, true, moved}})
    {
        processor = make_processor();
        parameter_parts(*processor).host_parameters().set_player(c.player);
        const auto prepared = [&] {
            return c.sample
                ? applied().audio_id() == c.sample->audio_id() && applied().reversed() == c.sample->reversed()
                : true;
        };
        if (c.sample)
        {
            request_config(*processor, *c.sample);
            settle(prepared);
        }
        if (c.sized)
            processor->remember_editor_size(900, 650);
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);

        processor = make_processor();
        processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        // The restore's own pass has run once the applied record exists.
        settle([&] { return preparation_parts(*processor).preparation_status().applied().has_value() && prepared(); });
        juce::MemoryBlock saved_again;
        processor->getStateInformation(saved_again);
        EXPECT_EQ(saved_again, saved) << c.name << ": " << saved.getSize() << " bytes became " << saved_again.getSize();
        PluginConfig parsed;
        ASSERT_TRUE(parsed.ParseFromArray(saved.getData(), static_cast<int>(saved.getSize())));
        EXPECT_EQ(player_settings_of(parsed), parameter_parts(*processor).host_parameters().player())
            << c.name << ": the host sees them";
        EXPECT_EQ(parsed.has_gain_db(), c.player.gain_db != 0.0f) << c.name << ": defaults are left out";
    }
    EXPECT_EQ(service.count("get_audio"), 2) << "the second instances read the cache";
}

TEST_F(SamplePreparation, HostTempoChangeRestretchesAndReslices)
{
    offer("loop-b", 3.0);
    host_tempo(100.0);
    request_config(*processor, loop_config("loop-b", 120.0f, 1.0f, false));
    settle([&] { return applied().audio_id() == "loop-b"; });
    ASSERT_EQ(preparation_parts(*processor).preparation_status().stretched_bpm(), 100.0);

    ::testing::internal::CaptureStdout();
    host_tempo(150.0);
    settle([&] { return preparation_parts(*processor).preparation_status().stretched_bpm() == 150.0; });
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Updating BPM from 100 to 150\n"), std::string::npos) << output;
    EXPECT_NEAR(playback_parts(*processor).engine().playing_audio()->getNumSamples(), 3 * 44100 * 0.8,
                0.02 * 3 * 44100);
    EXPECT_EQ(static_cast<size_t>(playback_parts(*processor).engine().getNumSounds()), expected_slices(150.0, 1.0));
    EXPECT_EQ(service.count("get_audio"), 1) << "no new download for a tempo change";
}

TEST_F(SamplePreparation, NewerRequestCancelsARunningRestretchAndWins)
{
    offer("long", 12.0);
    host_tempo(100.0);
    ::testing::internal::CaptureStdout();
    request_config(*processor, loop_config("long", 120.0f, 4.0f, false));
    wait_until_audio("long");
    std::this_thread::sleep_for(200ms); // well inside the restretch that follows the decode
    auto newer = loop_config("long", 120.0f, 4.0f, false);
    newer.set_stretch(0.5f);
    request_config(*processor, newer);
    settle([&] { return applied().stretch() == 0.5f && applied().has_loop(); });
    const auto output = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(output.find("Error updating sample config: Restretching cancelled\n"), std::string::npos) << output;
    EXPECT_NEAR(playback_parts(*processor).engine().playing_audio()->getNumSamples(), 12 * 44100 * 1.2 * 0.5,
                0.02 * 12 * 44100);
    EXPECT_EQ(service.count("get_audio"), 1);
}

// A loop at another tempo plays its quick stretch while the finer one is made; the
// finer one then takes over at the same slice points. A note held across the swap goes
// on sounding, without a step in its waveform larger than the sine's own.
TEST_F(SamplePreparation, FinerStretchTakesOverFromTheQuickOneWithoutAClick)
{
    offer("swap", 20.0);
    host_tempo(128.0);
    request_config(*processor, loop_config("swap", 120.0f, 16.0f, false));
    const auto& status = preparation_parts(*processor).preparation_status();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (status.loading() || !status.refining() || playback_parts(*processor).engine().getNumSounds() == 0)
    {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "never played the quick stretch";
        ASSERT_FALSE(applied().audio_id() == "swap" && !status.loading() && !status.refining())
            << "the finer stretch came before the quick one was seen";
        std::this_thread::sleep_for(1ms);
    }
    const auto* quick = playback_parts(*processor).engine().playing_audio().get();
    EXPECT_EQ(applied().audio_id(), "swap") << "every slice playable: loading is over";

    // A note held from here, rendered at the pace of a real host until after the swap.
    std::vector<float> heard;
    int swap_at = -1;
    juce::AudioBuffer<float> block(2, 512);
    for (int b = 0; swap_at < 0 || static_cast<int>(heard.size()) < swap_at + 16384; ++b)
    {
        ASSERT_LT(b, 3000) << "the finer stretch never came";
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        const bool swapped_before = !status.refining();
        processor->processBlock(block, midi);
        if (swap_at < 0 && swapped_before)
            swap_at = static_cast<int>(heard.size());
        heard.insert(heard.end(), block.getReadPointer(0), block.getReadPointer(0) + 512);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(playback_parts(*processor).engine().playing_audio().get(), quick) << "the finer audio plays new notes";

    const auto window_rms = [&](int from, int count) {
        double sum = 0.0;
        for (int i = from; i < from + count; ++i)
            sum += static_cast<double>(heard[static_cast<size_t>(i)]) * heard[static_cast<size_t>(i)];
        return std::sqrt(sum / count);
    };
    const auto largest_step = [&](int from, int to) {
        float largest = 0.0f;
        for (int i = std::max(from, 1); i < to; ++i)
            largest = std::max(largest, std::abs(heard[static_cast<size_t>(i)] - heard[static_cast<size_t>(i - 1)]));
        return largest;
    };
    ASSERT_GT(swap_at, 16384) << "the note must sound a while before the swap";
    EXPECT_GT(window_rms(swap_at, 8192), 0.5 * window_rms(swap_at - 8192, 8192)) << "the note goes on sounding";
    // The sine's own largest step, measured once the attack is over.
    const float own_step = largest_step(4800, swap_at - 2048);
    EXPECT_LE(largest_step(swap_at - 2048, swap_at + 2048), own_step * 1.05f);
}

// A sine that grows from quiet to loud, so that the level at each end shows the direction.
std::string rising_flac(double seconds)
{
    const int length = static_cast<int>(seconds * rate);
    juce::AudioBuffer<float> rising(2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            rising.setSample(c, i,
                             static_cast<float>((0.02 + 0.78 * i / length)
                                                * std::sin(2.0 * juce::MathConstants<double>::pi * 330.0 * i / rate)));
    return flac_of(rising, rate);
}

// Changes that land while the finer stretch is still being made (a project restored with
// the same loop reversed and cut into other slices) survive its swap: the keys play what
// the applied settings say.
TEST_F(SamplePreparation, ChangesMadeWhileTheFinerStretchRunsSurviveItsSwap)
{
    files.serve("/audio/rising.flac", rising_flac(12.0));
    host_tempo(120.0);
    request_config(*processor, loop_config("rising", 120.0f, 1.0f, false));
    settle([&] { return applied().audio_id() == "rising"; });

    host_tempo(60.0);
    const auto& status = preparation_parts(*processor).preparation_status();
    ASSERT_TRUE(eventually([&] { return status.stretched_bpm() == 60.0 && !status.loading(); }, 60s));
    ASSERT_TRUE(status.refining()) << "the finer stretch ended before the change could land";

    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    PluginConfig state;
    ASSERT_TRUE(state.ParseFromArray(saved.getData(), static_cast<int>(saved.getSize())));
    state.mutable_loaded_sample()->set_reversed(true);
    state.mutable_loaded_sample()->mutable_loop()->set_slice_steps(2.0f);
    const auto restored = state.SerializeAsString();
    processor->setStateInformation(restored.data(), static_cast<int>(restored.size()));
    settle([&] {
        return applied().reversed() && applied().loop().slice_steps() == 2.0f && status.stretched_bpm() == 60.0;
    });

    // 12 beats in slices of 2: the reversed loop's first slice, on the root key, is its
    // loud end.
    const int slices = static_cast<int>(expected_slices(60.0, 2.0));
    ASSERT_EQ(playback_parts(*processor).engine().getNumSounds(), slices);
    const auto level_of = [&](int note) {
        double sum = 0.0;
        juce::AudioBuffer<float> block(2, 512);
        for (int b = 0; b < 40; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, note, 1.0f), 0);
            if (b == 39)
                midi.addEvent(juce::MidiMessage::allNotesOff(1), 511);
            processor->processBlock(block, midi);
            sum += block.getRMSLevel(0, 0, 512);
        }
        return sum;
    };
    const double first = level_of(root_note);
    const double last = level_of(root_note + slices - 1);
    EXPECT_GT(first, 2.0 * last) << "the loop plays forward";
}

// A project restored with High quality plays High from its first block, though no block
// ran before it to show the audio thread the parameter (an offline render right after
// opening). The tone is 15 kHz played an octave up: only the band-limited copies keep
// its 30 kHz from folding back into the audible band.
TEST_F(SamplePreparation, HighQualityFromARestoreIsReadyForTheFirstBlock)
{
    files.serve("/audio/bright.flac", flac_file(1, 2.0, rate, 15000.0));
    auto one_shot = loop_config("bright", 120.0f, 1.0f, false);
    one_shot.clear_loop();
    PluginConfig state;
    *state.mutable_loaded_sample() = one_shot;
    PlayerSettings high;
    high.quality = Quality::high;
    store_player_settings(high, state);
    const auto saved = state.SerializeAsString();
    processor->setStateInformation(saved.data(), static_cast<int>(saved.size()));
    settle([&] { return applied().audio_id() == "bright"; });

    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, root_note + 12, 1.0f), 0);
    processor->processBlock(block, midi);
    EXPECT_LT(juce::Decibels::gainToDecibels(block.getRMSLevel(0, 256, 256)), -40.0f)
        << "the first block folds the tone back: Standard interpolation";
}

// Choosing a sample that then fails to load (its download is missing) leaves the one
// before playing, and that one is what the applied settings, the play reports and the
// saved state name: never the new id with the old audio.
TEST_F(SamplePreparation, ASampleThatFailsToLoadLeavesTheOneBeforePlayingAndNamed)
{
    offer("kept", 1.0);
    auto kept = loop_config("kept", 120.0f, 1.0f, false);
    kept.clear_loop();
    kept.set_id(5);
    request_config(*processor, kept);
    settle([&] { return applied().audio_id() == "kept"; });

    auto missing = kept;
    missing.set_id(6);
    missing.set_audio_id("missing");
    ::testing::internal::CaptureStdout();
    request_config(*processor, missing);
    ASSERT_TRUE(eventually([&] { return files.requests().size() >= 2; }, 30s)) << "the download was never tried";
    settle([] { return true; });
    const auto output = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(output.find("Error updating sample config"), std::string::npos) << output;

    EXPECT_EQ(applied().audio_id(), "kept");
    EXPECT_EQ(applied().id(), 5u) << "the id went ahead of its audio";
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, root_note, 1.0f), 0);
    processor->processBlock(block, midi);
    EXPECT_GT(block.getMagnitude(0, 512), 0.1f) << "the sample before stopped playing";
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    PluginConfig state;
    ASSERT_TRUE(state.ParseFromArray(saved.getData(), static_cast<int>(saved.getSize())));
    EXPECT_EQ(state.loaded_sample().id(), 5u);
    EXPECT_EQ(state.loaded_sample().audio_id(), "kept");
}

// A damaged cache file costs one failed pass: it is deleted and downloaded again.
TEST_F(SamplePreparation, CorruptCachedFileIsReplacedByADownload)
{
    std::ofstream(cached_sample_path("broken"), std::ios::binary) << "this is not flac";
    offer("broken", 1.0);
    ::testing::internal::CaptureStdout();
    processor->load_sample(1, "broken", std::nullopt, 60);
    settle([&] { return applied().audio_id() == "broken"; });
    const auto output = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(occurrences(output, "Error updating sample config: Failed to read audio: broken\n"), 1) << output;
    EXPECT_NE(output.find("Removed unreadable cached sample broken"), std::string::npos) << output;
    EXPECT_EQ(service.count("get_audio"), 1);
    EXPECT_EQ(playback_parts(*processor).engine().getNumSounds(), 1);
    std::ifstream cached(cached_sample_path("broken"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cached), {}).substr(0, 4), "fLaC");
}

// A sample that trickles in is abandoned as soon as the page asks for another one.
// The download of a sample no longer wanted ends at once: the stalled host here sends
// nothing until the test ends, and a download without progress would only give up after
// 30 s, so the new sample arriving well within that shows the cancel.
TEST_F(SamplePreparation, RequestForAnotherSampleCancelsAStalledDownload)
{
    // Shared with the server thread, which may still run the provider after the test.
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::make_shared<std::atomic<bool>>(false);
    files.raw().Get("/audio/stalled.flac", [finished, started](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100000, "audio/flac", [finished, started](size_t, size_t, httplib::DataSink&) {
            *started = true;
            while (!*finished)
                std::this_thread::sleep_for(10ms);
            return false;
        });
    });
    offer("quick", 1.0);
    processor->load_sample(1, "stalled", std::nullopt, 60);
    ASSERT_TRUE(eventually([&] { return started->load(); }, 20s));
    processor->load_sample(2, "quick", std::nullopt, 60);
    settle([&] { return applied().audio_id() == "quick"; }, 20s);
    EXPECT_FALSE(fs::exists(cached_sample_path("stalled")));
    *finished = true;
}

// A ramp ends in one restretch: a tempo counts once it has held for the settle time, here
// 2 s, which no 20 ms step of the ramp comes near however busy the machine. Tempi that
// cannot be followed are not, however long they hold.
TEST_F(SamplePreparation, TempoRampEndsInOneRestretch)
{
    preparation_parts(*processor).preparation().set_timing({20ms, 200ms, 2000ms});
    offer("loop-r", 2.0);
    host_tempo(100.0);
    request_config(*processor, loop_config("loop-r", 120.0f, 1.0f, false));
    settle([&] {
        return applied().audio_id() == "loop-r"
            && preparation_parts(*processor).preparation_status().stretched_bpm() == 100.0;
    });

    ::testing::internal::CaptureStdout();
    for (int step = 1; step <= 40; ++step)
    {
        host_tempo(100.0 + step);
        std::this_thread::sleep_for(20ms);
    }
    settle([&] { return preparation_parts(*processor).preparation_status().stretched_bpm() == 140.0; });
    // Held past the settle time: a tempo that could be followed would be by then.
    for (const double unfollowable : {5000.0, 0.0})
    {
        host_tempo(unfollowable);
        std::this_thread::sleep_for(2500ms);
    }
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(output, "Restretching audio by"), 1) << output;
    EXPECT_EQ(preparation_parts(*processor).preparation_status().stretched_bpm(), 140.0);
    EXPECT_EQ(preparation_parts(*processor).preparation().followed_tempo(), 140.0);
}

// Values from a project file or the page that no one could mean are brought into range
// at the boundary; nothing among them makes the preparation spin.
TEST_F(SamplePreparation, HostileSettingsArePreparedOnce)
{
    offer("loop-h", 2.0);
    host_tempo(120.0);
    // A sound version is prepared first, so the restore later changes settings of audio that is
    // already loaded.
    request_config(*processor, loop_config("loop-h", 120.0f, 4.0f, false));
    settle([&] { return applied().audio_id() == "loop-h"; });

    PluginConfig state;
    *state.mutable_loaded_sample() = loop_config("loop-h", std::nanf(""), std::nanf(""), true);
    // Finite values are pulled to the nearest bound, as the checks below show: an attack of 1e9
    // becomes 30 and a detune of -1e30 becomes -48. An infinite stretch has no such treatment and
    // becomes 1.
    state.mutable_loaded_sample()->set_attack(1e9f);
    state.mutable_loaded_sample()->set_detune(-1e30f);
    state.mutable_loaded_sample()->set_stretch(std::numeric_limits<float>::infinity());
    const auto bytes = state.SerializeAsString();
    ::testing::internal::CaptureStdout();
    processor->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    // The first request was not reversed, so this flag marks the restored state.
    settle([&] { return applied().reversed(); });
    // Time for unwanted passes to show. NaN is unequal even to itself, so one left in the
    // configuration would look like a change on each comparison and start pass after pass.
    std::this_thread::sleep_for(500ms);
    const auto output = ::testing::internal::GetCapturedStdout();

    EXPECT_LE(occurrences(output, "Synchronising sample config"), 2) << output;
    EXPECT_EQ(occurrences(output, "Reslicing audio"), 1) << output;
    const auto prepared = applied();
    EXPECT_EQ(prepared.loop().bpm(), 120.0f);
    EXPECT_EQ(prepared.loop().slice_steps(), 4.0f);
    EXPECT_EQ(prepared.attack(), 30.0f);
    EXPECT_EQ(prepared.detune(), -48.0f);
    EXPECT_EQ(prepared.stretch(), 1.0f);
    EXPECT_NE(output.find("Setting slice nan is out of range, using 4"), std::string::npos) << output;
    EXPECT_NE(output.find("Setting attack 1000000000 is out of range, using 30"), std::string::npos) << output;
}

TEST_F(SamplePreparation, EnvelopeSettingsApplyWithoutRebuilding)
{
    offer("one", 1.0);
    processor->load_sample(3, "one", std::nullopt, 60);
    settle([&] { return applied().audio_id() == "one"; });
    const auto* prepared = playback_parts(*processor).engine().playing_audio().get();

    ::testing::internal::CaptureStdout();
    edit_config(*processor, [](SampleConfig& config) {
        config.set_attack(0.25f);
        config.set_release(0.5f);
    });
    settle([&] { return applied().attack() == 0.25f && applied().release() == 0.5f; });
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(playback_parts(*processor).engine().playing_audio().get(), prepared);
    EXPECT_EQ(output.find("published config update"), std::string::npos) << output;
}

// Closing never waits for a long restretch: it is cancelled between blocks.
TEST_F(SamplePreparation, ClosingDuringARestretchOfAFiveMinuteSampleReturnsAtOnce)
{
    offer("five-minutes", 300.0);
    host_tempo(100.0);
    ::testing::internal::CaptureStdout();
    request_config(*processor, loop_config("five-minutes", 120.0f, 4.0f, false));
    wait_until_audio("five-minutes");
    std::this_thread::sleep_for(300ms);
    const auto closing = std::chrono::steady_clock::now();
    processor.reset();
    const auto took = std::chrono::steady_clock::now() - closing;
    const auto output = ::testing::internal::GetCapturedStdout();
    // The stretch itself takes most of a minute here; a close that waited for it would too.
    EXPECT_LT(took, 10s);
    EXPECT_NE(output.find("Restretching cancelled"), std::string::npos) << output;
    EXPECT_NE(output.find("config_synchronise_thread stopped"), std::string::npos) << output;
}

TEST_F(SamplePreparation, ServiceThatStaysDownIsAskedAtAFallingRate)
{
    // The product's pause of 0.5 s doubling to 30 s, scaled down 25 times.
    {
        preparation_parts(*processor).preparation().set_timing({20ms, 1200ms});
    }
    // A failure the channel does not ask again itself, so each pass is one call.
    service.script("get_audio", std::deque<grpc::Status>(100, grpc::Status(grpc::StatusCode::INTERNAL, "down")));
    const double cpu_before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    processor->load_sample(9, "unreachable", std::nullopt, 60);
    std::this_thread::sleep_for(2400ms); // 60 s at full scale
    const double cpu_used = process_cpu_seconds() - cpu_before;
    const auto calls = service.calls();

    ASSERT_GE(calls.size(), 5u);
    EXPECT_LE(calls.size(), 10u);
    // Pauses of 20, 40, 80, ... ms between the attempts.
    for (size_t i = 1; i < calls.size(); ++i)
    {
        const auto expected = std::min(20ms * (1 << (i - 1)), 1200ms);
        EXPECT_GE(calls[i].at - calls[i - 1].at, expected * 9 / 10) << "attempt " << i;
    }
    EXPECT_LT(calls.front().at - start, 2000ms) << "the first attempt waits for nothing";
    EXPECT_LT(cpu_used, 0.5) << "a waiting preparation thread must not keep a core busy";
}
} // namespace
} // namespace vantrel::testing

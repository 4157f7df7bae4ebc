#include "base/DataFolder.h"
#include "plugin/PluginProcessor.h"
#include "support/OfflineSettings.h"
#include "support/TestAudio.h"
#include "support/TestFlac.h"
#include "support/TestPage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

namespace vantrel::testing
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An instance whose service is unreachable, with a page connected to its socket; the
// samples it auditions are in the cache.
class Preview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(audio_folder());
        processor = std::make_unique<AudioPluginAudioProcessor>(offline_settings());
        processor->prepareToPlay(48000, 512);
        processor->setPlayHead(&play_head);
        ASSERT_TRUE(processor->page_bridge().start());
        page = std::make_unique<TestPage>(processor->page_bridge().port(), offline_settings().web_app_origin,
                                          "/?key=" + processor->page_bridge().key());
        ASSERT_TRUE(page->opened());
    }

    void TearDown() override
    {
        page.reset();
        processor->page_bridge().stop();
        processor.reset();
        fs::remove_all(audio_folder());
    }

    static void cache(const std::string& audio_id, double seconds)
    {
        std::ofstream(cached_sample_path(audio_id), std::ios::binary) << flac_file(2, seconds, 44100.0);
    }

    // The next preview report for the audio id with that state, or "" after the limit.
    std::string wait_for_preview(const std::string& audio_id, const std::string& state)
    {
        return page->wait_for(
            [&](const std::string& text) {
                const auto message = nlohmann::json::parse(text);
                return message["type"] == "preview" && message["payload"]["audioId"] == audio_id
                    && message["payload"]["state"] == state;
            },
            10s);
    }

    // Renders blocks at a host's pace; the number of samples of channel 0 that sound.
    int render_for(std::chrono::milliseconds span)
    {
        int sounding = 0;
        juce::AudioBuffer<float> block(2, 512);
        for (auto until = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < until;)
        {
            juce::MidiBuffer midi;
            block.clear();
            processor->processBlock(block, midi);
            for (int i = 0; i < 512; ++i)
                sounding += std::abs(block.getSample(0, i)) > 1e-4f ? 1 : 0;
            std::this_thread::sleep_for(5ms);
        }
        return sounding;
    }

    // Renders blocks at a host's pace; the highest level of channel 0.
    float peak_for(std::chrono::milliseconds span)
    {
        float peak = 0.0f;
        juce::AudioBuffer<float> block(2, 512);
        for (auto until = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < until;)
        {
            juce::MidiBuffer midi;
            block.clear();
            processor->processBlock(block, midi);
            peak = std::max(peak, block.getMagnitude(0, 0, 512));
            std::this_thread::sleep_for(5ms);
        }
        return peak;
    }

    FixedTempoPlayHead play_head;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::unique_ptr<TestPage> page;
};

// A one-shot plays once at its own length, reported loading, playing and ended, and
// leaves the loaded sample and its settings as they were.
TEST_F(Preview, PlaysOnceBesideTheLoadedSampleAndReportsItsEnd)
{
    cache("main", 1.0);
    cache("heard", 0.5);
    SampleSettings loaded;
    loaded.audio_id = "main";
    processor->request_settings(loaded);
    // The audio id is recorded as soon as the audio is in, its sounds at the end of the pass.
    const auto until = std::chrono::steady_clock::now() + 10s;
    const auto& status = preparation_parts(*processor).preparation_status();
    while (!status.applied() || status.applied()->audio_id != "main" || status.loading())
    {
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::sleep_for(5ms);
    }
    const auto sound_count = [&] {
        const juce::ScopedLock engine_lock(playback_parts(*processor).engine().getLock());
        return playback_parts(*processor).engine().getNumSounds();
    };
    const auto sounds_before = sound_count();

    page->send(R"({"type":"preview","payload":{"audioId":"heard"}})");
    EXPECT_NE(wait_for_preview("heard", "loading"), "");
    EXPECT_NE(wait_for_preview("heard", "playing"), "");
    const int sounding = render_for(1500ms);
    EXPECT_NE(wait_for_preview("heard", "ended"), "");
    // Half a second of 44.1 kHz audio, heard at 48 kHz at its own pitch.
    EXPECT_NEAR(sounding, 0.5 * 48000, 0.05 * 48000);
    EXPECT_EQ(render_for(200ms), 0) << "played once";
    EXPECT_EQ(preparation_parts(*processor).preparation_status().applied()->audio_id, "main");
    EXPECT_EQ(sound_count(), sounds_before);
}

// A loop is heard at the host's tempo (here 96 BPM for a 120 BPM loop: a quarter longer).
TEST_F(Preview, ALoopPlaysAtTheHostTempo)
{
    cache("loop", 1.0);
    play_head.bpm = 96.0;
    render_for(20ms);
    page->send(R"({"type":"preview","payload":{"audioId":"loop","bpm":120}})");
    EXPECT_NE(wait_for_preview("loop", "playing"), "");
    const int sounding = render_for(2000ms);
    EXPECT_NE(wait_for_preview("loop", "ended"), "");
    EXPECT_NEAR(sounding, 1.25 * 48000, 0.05 * 48000);
}

// The page's level match: -6 dB plays the same sample at half the level of one without,
// from its first sample to its last.
TEST_F(Preview, AGainInDecibelsScalesTheWholePreview)
{
    cache("heard", 0.5);
    const auto level_of = [&](const std::string& message) {
        page->send(message);
        EXPECT_NE(wait_for_preview("heard", "playing"), "");
        const float peak = peak_for(1000ms);
        EXPECT_NE(wait_for_preview("heard", "ended"), "");
        return peak;
    };
    const float unity = level_of(R"({"type":"preview","payload":{"audioId":"heard"}})");
    const float lowered = level_of(R"({"type":"preview","payload":{"audioId":"heard","gainDb":-6}})");
    ASSERT_GT(unity, 0.1f);
    EXPECT_NEAR(lowered / unity, 0.501f, 0.005f);
}

// A newer preview replaces the one playing at once; a stop ends it; a sample that cannot
// be had fails with the reason.
TEST_F(Preview, NewerPreviewsReplaceStopsEndAndFailuresSayWhy)
{
    cache("long", 10.0);
    cache("next", 10.0);
    page->send(R"({"type":"preview","payload":{"audioId":"long"}})");
    EXPECT_NE(wait_for_preview("long", "playing"), "");
    EXPECT_GT(render_for(100ms), 0);
    page->send(R"({"type":"preview","payload":{"audioId":"next"}})");
    EXPECT_NE(wait_for_preview("long", "ended"), "");
    EXPECT_NE(wait_for_preview("next", "playing"), "");
    page->send(R"({"type":"preview-stop","payload":null})");
    EXPECT_NE(wait_for_preview("next", "ended"), "");
    render_for(50ms);
    EXPECT_EQ(render_for(200ms), 0) << "stopped";

    page->send(R"({"type":"preview","payload":{"audioId":"absent"}})");
    const auto failed = wait_for_preview("absent", "failed");
    ASSERT_NE(failed, "");
    EXPECT_FALSE(nlohmann::json::parse(failed)["payload"]["reason"].get<std::string>().empty()) << failed;
    EXPECT_EQ(preparation_parts(*processor).preparation_status().applied(), std::nullopt) << "nothing was loaded";
}
// A kept copy that does not decode fails the preview with its reason and is dropped from
// the cache, so the next request downloads it again.
TEST_F(Preview, ADamagedKeptCopyFailsAndLeavesTheCache)
{
    std::ofstream(cached_sample_path("damaged"), std::ios::binary) << "fLaC, but nothing more";
    page->send(R"({"type":"preview","payload":{"audioId":"damaged"}})");
    const auto failed = wait_for_preview("damaged", "failed");
    ASSERT_NE(failed, "");
    EXPECT_NE(nlohmann::json::parse(failed)["payload"]["reason"].get<std::string>().find("damaged"), std::string::npos)
        << failed;
    EXPECT_FALSE(fs::exists(cached_sample_path("damaged")));
}
} // namespace
} // namespace vantrel::testing

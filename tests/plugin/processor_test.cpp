#include "plugin/DataFolder.h"
#include "plugin/PluginProcessor.h"
#include "support/OfflineSettings.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vantrel::testing
{
namespace
{
int wake_count(AudioPluginAudioProcessor& processor)
{
    const std::scoped_lock lock(processor.config_changed_mutex);
    return processor.config_change_count;
}

void process_block(AudioPluginAudioProcessor& processor, juce::MidiBuffer& midi, int n = 256)
{
    juce::AudioBuffer<float> buffer(2, n);
    processor.processBlock(buffer, midi);
}

void process_block(AudioPluginAudioProcessor& processor, int n = 256)
{
    juce::MidiBuffer midi;
    process_block(processor, midi, n);
}

TEST(Processor, DescribesItselfToTheHost)
{
    AudioPluginAudioProcessor processor(offline_settings());
    EXPECT_EQ(processor.getName(), "Vantrel");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_TRUE(processor.producesMidi());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "");
    EXPECT_EQ(processor.getProgramName(5), "");
    EXPECT_EQ(processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.synth.getNumVoices(), 64);
    EXPECT_TRUE(std::filesystem::is_directory(audio_folder()));
}

TEST(Processor, AcceptsOnlyMonoOrStereoOutput)
{
    AudioPluginAudioProcessor processor(offline_settings());
    const std::pair<juce::AudioChannelSet, bool> cases[] = {
        {juce::AudioChannelSet::mono(), true},
        {juce::AudioChannelSet::stereo(), true},
        {juce::AudioChannelSet::create5point1(), false},
        {juce::AudioChannelSet::quadraphonic(), false},
        {juce::AudioChannelSet::disabled(), false},
    };
    for (const auto& [set, supported] : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(set);
        EXPECT_EQ(processor.isBusesLayoutSupported(layout), supported) << set.getDescription();
        EXPECT_EQ(processor.setBusesLayout(layout), supported) << set.getDescription();
    }
}

TEST(Processor, FailsToConstructWhenTheCacheFolderCannotBeMade)
{
    const std::string saved = std::getenv("XDG_DATA_HOME");
    const auto blocker = std::filesystem::path(saved) / "not-a-folder";
    std::ofstream(blocker) << "x";
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    EXPECT_THROW(AudioPluginAudioProcessor{offline_settings()}, std::filesystem::filesystem_error);
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

struct TempoStep
{
    std::optional<double> host_bpm;
    bool wakes;
    double last_host_bpm; // NaN for "still unset"
};

struct TempoCase
{
    const char* name;
    double stretched_bpm;
    std::vector<TempoStep> steps;
};

class TempoFollow : public ::testing::TestWithParam<TempoCase>
{
};

TEST_P(TempoFollow, WakesOnlyOnARealChange)
{
    const auto& test = GetParam();
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(48000, 256);
    processor.stretched_bpm = test.stretched_bpm;
    FixedTempoPlayHead play_head;
    processor.setPlayHead(&play_head);

    for (size_t i = 0; i < test.steps.size(); ++i)
    {
        const auto& step = test.steps[i];
        play_head.bpm = step.host_bpm;
        const int before = wake_count(processor);
        process_block(processor);
        EXPECT_EQ(wake_count(processor) - before, step.wakes ? 1 : 0) << "step " << i;
        const double host = processor.host_bpm.load();
        if (step.host_bpm)
            EXPECT_EQ(host, *step.host_bpm) << "step " << i;
        else
            EXPECT_TRUE(std::isnan(host)) << "step " << i;
        const double last = processor.last_host_bpm.load();
        if (std::isnan(step.last_host_bpm))
            EXPECT_TRUE(std::isnan(last)) << "step " << i;
        else
            EXPECT_EQ(last, step.last_host_bpm) << "step " << i;
    }
}

const double unset = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Rules, TempoFollow,
    ::testing::Values(
        TempoCase{"NothingPreparedWakesNothing", unset,
                  {{120.0, false, unset}, {130.0, false, unset}}},
        TempoCase{"HostWithoutTempo", 120.0, {{std::nullopt, false, unset}, {std::nullopt, false, unset}}},
        TempoCase{"ChangeAfterALoopWasStretched", 120.0,
                  {{120.0, false, unset},
                   {121.0, true, 121.0},
                   {121.0, false, 121.0},
                   {120.0, true, 120.0},
                   {std::nullopt, false, 120.0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Processor, NoPlayHeadMeansNoTempo)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(48000, 256);
    processor.stretched_bpm = 120.0;
    const int before = wake_count(processor);
    process_block(processor);
    EXPECT_TRUE(std::isnan(processor.host_bpm.load()));
    EXPECT_EQ(wake_count(processor), before);
}

TEST(Processor, PlayedFlagNeedsALoadedSample)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(44100, 256);
    processor.synth.playing_audio = constant_buffer(1, 44100, 0.5f);
    processor.synth.sample_rate = 44100;
    processor.synth.configure_one_shot();

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    process_block(processor, midi);
    process_block(processor);
    ASSERT_TRUE(processor.synth.getVoice(0)->isVoiceActive());
    EXPECT_FALSE(processor.sample_played.load()) << "no loaded sample yet";

    install_audio(processor, processor.synth.playing_audio, 44100);
    process_block(processor);
    EXPECT_TRUE(processor.sample_played.load());
}

TEST(Processor, PageNotesPlayAtTheStartOfTheNextBlockAndPassThrough)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(44100, 256);
    install_audio(processor, constant_buffer(2, 44100, 0.5f), 44100);
    processor.synth.configure_one_shot();
    {
        const juce::SpinLock::ScopedLockType lock(processor.pending_midi_lock);
        processor.pending_midi.addEvent(juce::MidiMessage::noteOn(16, 60, 1.0f), 0);
    }

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 10);
    juce::AudioBuffer<float> buffer(2, 256);
    processor.processBlock(buffer, midi);

    EXPECT_EQ(buffer.getSample(0, 0), 0.5f);
    EXPECT_EQ(buffer.getSample(1, 255), 0.5f);
    EXPECT_TRUE(processor.pending_midi.isEmpty());
    int note_ons = 0, controllers = 0;
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isNoteOn())
        {
            ++note_ons;
            EXPECT_EQ(metadata.samplePosition, 0);
            EXPECT_EQ(message.getChannel(), 16);
        }
        controllers += message.isController() ? 1 : 0;
    }
    EXPECT_EQ(note_ons, 1);
    EXPECT_EQ(controllers, 1);
}

TEST(Processor, LoadSamplePublishesFreshSettings)
{
    AudioPluginAudioProcessor processor(offline_settings());
    const int before = wake_count(processor);
    processor.load_sample(42, "abc", 96.0f);
    EXPECT_EQ(wake_count(processor), before + 1);
    {
        const std::scoped_lock lock(processor.config_mutex);
        const auto& sample = processor.published_config;
        EXPECT_EQ(sample.id(), 42u);
        EXPECT_EQ(sample.audio_id(), "abc");
        EXPECT_EQ(sample.attack(), 0.0f);
        EXPECT_EQ(sample.release(), 0.01f);
        EXPECT_EQ(sample.stretch(), 1.0f);
        ASSERT_TRUE(sample.has_loop());
        EXPECT_EQ(sample.loop().bpm(), 96.0f);
        EXPECT_EQ(sample.loop().slice_steps(), 4.0f);
    }
    processor.load_sample(7, "one-shot", std::nullopt);
    const std::scoped_lock lock(processor.config_mutex);
    EXPECT_FALSE(processor.published_config.has_loop());
    EXPECT_EQ(processor.published_config.id(), 7u);
}

TEST(Processor, UpdateSampleConfigEditsAndWakes)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.load_sample(1, "a", std::nullopt);
    const int before = wake_count(processor);
    processor.update_sample_config([](SampleConfig& sample) { sample.set_detune(3.0f); });
    EXPECT_EQ(wake_count(processor), before + 1);
    EXPECT_THROW(processor.update_sample_config({}), std::bad_function_call);
    EXPECT_EQ(wake_count(processor), before + 1);
    const std::scoped_lock lock(processor.config_mutex); // released after the throw
    EXPECT_EQ(processor.published_config.detune(), 3.0f);
}

TEST(Processor, NotifyCancelsTheRunningRestretch)
{
    AudioPluginAudioProcessor processor(offline_settings());
    std::stop_token running;
    {
        const std::scoped_lock lock(processor.config_changed_mutex);
        running = processor.restretch_stop_source.get_token();
    }
    processor.notify_config_changed();
    EXPECT_TRUE(running.stop_requested());
    const std::scoped_lock lock(processor.config_changed_mutex);
    EXPECT_FALSE(processor.restretch_stop_source.stop_requested());
}
} // namespace
} // namespace vantrel::testing

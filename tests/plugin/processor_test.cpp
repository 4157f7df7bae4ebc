/*
 * Builds a real plug-in processor on offline settings, drives it as a host would with layouts,
 * play heads and MIDI blocks, then looks inside its parts for the effect. Work handed to the
 * preparation side shows up as a step in the change count of the requested settings, so tests take
 * the count before acting and compare afterwards. Tests that need sound put a buffer into the
 * engine themselves instead of loading one. What the audio thread may do is checked by running a
 * block and reading the stored tempo, the play flag, the note queue or the samples.
 */
#include "base/ThreadRole.h"
#include "base/DataFolder.h"
#include "plugin/PluginProcessor.h"
#include "support/SettingsAccess.h"
#include "support/OfflineSettings.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <fstream>

namespace vantrel::testing
{
namespace
{
// Use it as a difference, never as an absolute value: construction and set-up may already have
// moved the counter. One published change is before + 1, and a block that wakes nobody leaves it
// equal.
int wake_count(AudioPluginAudioProcessor& processor)
{
    return preparation_parts(processor).requested_settings().change_count();
}

// The MIDI buffer is passed by reference because processBlock may rewrite it, so a caller who
// reuses it sends whatever was left there. The rendered audio is thrown away; tests that listen
// keep their own buffer.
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
    // Index 5 lies outside the single program reported above; it must still give an empty name and
    // not fail.
    EXPECT_EQ(processor.getProgramName(5), "");
    EXPECT_EQ(processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(playback_parts(processor).engine().getNumVoices(), 64);
    EXPECT_TRUE(std::filesystem::is_directory(audio_folder()));
}

TEST(Processor, AcceptsOnlyMonoOrStereoOutput)
{
    AudioPluginAudioProcessor processor(offline_settings());
    const std::pair<juce::AudioChannelSet, bool> cases[] = {
        {juce::AudioChannelSet::mono(), true},           {juce::AudioChannelSet::stereo(), true},
        {juce::AudioChannelSet::create5point1(), false}, {juce::AudioChannelSet::quadraphonic(), false},
        {juce::AudioChannelSet::disabled(), false},
    };
    for (const auto& [set, supported] : cases)
    {
        // A new layout for each case starts with no buses, so it holds exactly the one output
        // added below and no input. The query and the real change of layout must then agree.
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(set);
        EXPECT_EQ(processor.isBusesLayoutSupported(layout), supported) << set.getDescription();
        EXPECT_EQ(processor.setBusesLayout(layout), supported) << set.getDescription();
    }
}

// Places where nobody can make the data folder, root included (the tests run as root on
// CI): a file in the way, a name longer than any file system takes.
TEST(Processor, WithoutADataFolderStillConstructsAndLogsWhy)
{
    // Kept so that the last line can put it back for later tests; the test relies on the variable
    // being set before it runs.
    const std::string saved = std::getenv("XDG_DATA_HOME");
    const auto blocker = std::filesystem::path(saved) / "not-a-folder";
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // first processor looks for its folder.
    std::ofstream(blocker) << "x";
    for (const auto& place : {blocker, std::filesystem::path(saved) / std::string(300, 'n')})
    {
        setenv("XDG_DATA_HOME", place.c_str(), 1);
        ::testing::internal::CaptureStdout();
        std::unique_ptr<AudioPluginAudioProcessor> processor;
        EXPECT_NO_THROW(processor = std::make_unique<AudioPluginAudioProcessor>(offline_settings())) << place;
        // Destroyed while stdout is still captured, so that anything logged on the way out lands
        // in the captured text too.
        processor.reset();
        const auto output = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("Failed to create the sample cache folder: "), std::string::npos) << output;
    }
    // The checks in the loop are EXPECT, which do not leave the test, so the variable is restored
    // even after one of them fails.
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// The audio thread hands the tempo over and does nothing else; following it is the
// preparation thread's work.
TEST(Processor, AudioThreadOnlyStoresTheHostTempo)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(48000, 256);
    // Gives the tempi below something to differ from: 121 departs from the stretched 120 and 120
    // matches it, yet neither may wake the preparation.
    preparation_parts(processor).preparation_status().set_stretched_bpm(120.0);
    FixedTempoPlayHead play_head;
    processor.setPlayHead(&play_head);
    const int before = wake_count(processor);
    // The missing tempo comes right after 120, so a processor that kept the last known value would
    // fail. 0 and 5000 must be stored unchanged, since judging them is not the audio thread's job.
    for (const std::optional<double> tempo : {std::optional(121.0), std::optional(120.0), std::optional<double>(),
                                              std::optional(0.0), std::optional(5000.0), std::optional(122.5)})
    {
        play_head.bpm = tempo;
        process_block(processor);
        // No tempo is held as NaN, which compares unequal even to itself, hence the isnan check.
        const double host = playback_parts(processor).host_bpm();
        if (tempo)
            EXPECT_EQ(host, *tempo);
        else
            EXPECT_TRUE(std::isnan(host));
    }
    EXPECT_EQ(wake_count(processor), before);
}

TEST(Processor, NoPlayHeadMeansNoTempo)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(48000, 256);
    // With a stretched tempo on record, a missing play head must still read as no tempo and not
    // fall back to 120.
    preparation_parts(processor).preparation_status().set_stretched_bpm(120.0);
    const int before = wake_count(processor);
    process_block(processor);
    EXPECT_TRUE(std::isnan(playback_parts(processor).host_bpm()));
    EXPECT_EQ(wake_count(processor), before);
}

TEST(Processor, PlayedFlagNeedsALoadedSample)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(44100, 256);
    {
        // Audio in the engine, though no sample was loaded.
        const ScopedThreadRole preparing(ThreadRole::preparation);
        playback_parts(processor).engine().use_audio(constant_buffer(1, 44100, 0.5f), 44100);
    }
    configure_one_shot(processor);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    process_block(processor, midi);
    process_block(processor);
    // An assertion, because without a sounding voice the unset flag below would prove nothing.
    ASSERT_TRUE(playback_parts(processor).engine().getVoice(0)->isVoiceActive());
    EXPECT_FALSE(service_parts(processor).activity_reporter().has_plays()) << "no loaded sample yet";

    // Installs the very buffer the engine already plays and sends no new note, so the flag that
    // appears after the next block comes from the sample now counting as loaded.
    install_audio(processor, playback_parts(processor).engine().playing_audio(), 44100);
    process_block(processor);
    EXPECT_TRUE(service_parts(processor).activity_reporter().has_plays());
}

// The host may change its sample rate with a sample loaded: notes then play at the
// sample's own pitch at the new rate, as at the old one.
TEST(Processor, ASampleKeepsItsPitchWhenTheHostChangesItsRate)
{
    // At 44100 Hz one cycle is exactly 100 samples.
    constexpr double frequency = 441.0;
    auto sine = std::make_shared<juce::AudioBuffer<float>>(1, 44100 * 2);
    for (int i = 0; i < sine->getNumSamples(); ++i)
        sine->setSample(0, i, static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * i / 44100.0)));
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(48000, 256);
    install_audio(processor, sine, 44100);
    configure_one_shot(processor);
    // The sample is installed once, before the loop, so a playback ratio left over from an earlier
    // rate would show: one worked out for 48000 and used at 96000 would sound at 882 Hz.
    for (const double host_rate : {48000.0, 96000.0, 44100.0})
    {
        processor.prepareToPlay(host_rate, 256);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        std::vector<float> heard;
        juce::AudioBuffer<float> buffer(2, 256);
        // Listens for at least half a second in whole blocks: at 48000 Hz that is 94 blocks, 24064
        // samples. The sample lasts two seconds, so it does not run out.
        for (int block = 0; block * 256 < host_rate / 2; ++block)
        {
            processor.processBlock(buffer, midi);
            // Without this the note-on, which the processor may pass through, would strike again
            // in the next block.
            midi.clear();
            heard.insert(heard.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 256);
        }
        midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
        processor.processBlock(buffer, midi);
        int crossings = 0;
        for (size_t i = 1; i < heard.size(); ++i)
            crossings += (heard[i - 1] < 0.0f) != (heard[i] < 0.0f) ? 1 : 0;
        // A sine crosses zero twice per cycle. At 48000 Hz about 442 crossings in 0.5013 s give
        // 440.8 Hz; one crossing more or less moves the result by about 1 Hz, well inside the 4.41
        // Hz allowed.
        const double heard_frequency = crossings / 2.0 / (static_cast<double>(heard.size()) / host_rate);
        EXPECT_NEAR(heard_frequency, frequency, frequency * 0.01) << "at " << host_rate << " Hz";
    }
}

TEST(Processor, PageNotesPlayAtTheStartOfTheNextBlockAndPassThrough)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.prepareToPlay(44100, 256);
    install_audio(processor, constant_buffer(2, 44100, 0.5f), 44100);
    configure_one_shot(processor);
    processor.queue_page_note(juce::MidiMessage::noteOn(16, 60, 1.0f));

    juce::MidiBuffer midi;
    // The host's own event, placed at sample 10, shows that merging the page note into the block
    // does not displace what the host sent.
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 10);
    juce::AudioBuffer<float> buffer(2, 256);
    processor.processBlock(buffer, midi);

    // The sample is a constant 0.5, so finding it already at sample 0 means the note began with
    // the block, and finding it at 255 on the other channel means it filled the block.
    EXPECT_EQ(buffer.getSample(0, 0), 0.5f);
    EXPECT_EQ(buffer.getSample(1, 255), 0.5f);
    EXPECT_EQ(playback_parts(processor).page_notes().waiting(), 0);
    int note_ons = 0, controllers = 0;
    // After processBlock the same buffer holds the outgoing MIDI, so the page note has to be in it
    // on its own channel.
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
    processor.load_sample(42, "abc", 96.0f, 60);
    EXPECT_EQ(wake_count(processor), before + 1);
    {
        const auto sample = requested_config(processor);
        EXPECT_EQ(sample.id(), 42u);
        EXPECT_EQ(sample.audio_id(), "abc");
        EXPECT_EQ(sample.attack(), 0.0f);
        EXPECT_EQ(sample.release(), 0.01f);
        EXPECT_EQ(sample.stretch(), 1.0f);
        ASSERT_TRUE(sample.has_loop());
        EXPECT_EQ(sample.loop().bpm(), 96.0f);
        EXPECT_EQ(sample.loop().slice_steps(), 4.0f);
    }
    // No tempo means no loop. The loop of the sample loaded before must be gone, which shows that
    // loading starts from new settings and does not edit the old ones.
    processor.load_sample(7, "one-shot", std::nullopt, 60);
    EXPECT_FALSE(requested_config(processor).has_loop());
    EXPECT_EQ(requested_config(processor).id(), 7u);
}

TEST(Processor, UpdateSampleConfigEditsAndWakes)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.load_sample(1, "a", std::nullopt, 60);
    const int before = wake_count(processor);
    edit_config(processor, [](SampleConfig& sample) { sample.set_detune(3.0f); });
    EXPECT_EQ(wake_count(processor), before + 1);
    // Calling an empty std::function throws. The edit must then count as no change, and the read
    // after it would hang if the lock were still held.
    EXPECT_THROW(edit_config(processor, {}), std::bad_function_call);
    EXPECT_EQ(wake_count(processor), before + 1);
    EXPECT_EQ(requested_config(processor).detune(), 3.0f) << "the lock was released after the throw";
}

TEST(Processor, PageNotesBeyondTheLimitAreDroppedAndCounted)
{
    AudioPluginAudioProcessor processor(offline_settings());
    constexpr int sent = PageNoteQueue::limit + 44;
    // The modulo keeps note numbers within MIDI's 0 to 127 however large the limit is.
    for (int i = 0; i < sent; ++i)
        processor.queue_page_note(juce::MidiMessage::noteOn(16, i % 128, 1.0f));
    EXPECT_EQ(playback_parts(processor).page_notes().waiting(), PageNoteQueue::limit);
    EXPECT_EQ(playback_parts(processor).page_notes().dropped(), 44u);
    process_block(processor);
    EXPECT_EQ(playback_parts(processor).page_notes().waiting(), 0);
    processor.queue_page_note(juce::MidiMessage::noteOff(16, 1, 1.0f));
    EXPECT_EQ(playback_parts(processor).page_notes().waiting(), 1) << "room again after a block";
}
} // namespace
} // namespace vantrel::testing

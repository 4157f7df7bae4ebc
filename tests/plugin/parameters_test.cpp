#include "base/ThreadRole.h"
#include "plugin/PluginProcessor.h"
#include "support/Eventually.h"
#include "support/OfflineSettings.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// The message loop's single step (juce_events, Linux).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace vantrel::testing
{
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs what was posted to the message thread, which the test's own thread is.
void run_posted_messages()
{
    // With true the call returns false on an empty queue instead of blocking, and that ends the
    // loop. Messages posted by a handler during the drain are run as well.
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {}
}

// What a host hears of one parameter: gestures and values, in order.
class HostEar : public juce::AudioProcessorParameter::Listener
{
public:
    // Listens for as long as it lives, so it must go before the parameter does. The tests keep it
    // as a local, which is destroyed before the fixture's processor.
    explicit HostEar(juce::RangedAudioParameter& parameter) : parameter(parameter) { parameter.addListener(this); }
    ~HostEar() override { parameter.removeListener(this); }

    void parameterValueChanged(int, float normalised) override
    {
        // Listeners get the position on the travel, from 0 to 1. It is turned back into plain
        // units and cut to two decimals, so -6 dB is recorded as "-6.00" whatever float error the
        // round trip adds.
        heard.push_back(juce::String(parameter.convertFrom0to1(normalised), 2).toStdString());
    }
    // Gestures share one list with the values, so a test can see whether a value fell inside its
    // gesture.
    void parameterGestureChanged(int, bool starting) override { heard.push_back(starting ? "begin" : "end"); }

    // Empties the list as it returns it, so each check sees only what was heard since the last
    // one.
    std::vector<std::string> take() { return std::exchange(heard, {}); }

private:
    juce::RangedAudioParameter& parameter;
    std::vector<std::string> heard;
};

class Parameters : public ::testing::Test
{
protected:
    HostParameters& parameters() { return parameter_parts(processor).host_parameters(); }
    float value(ParameterId id) { return parameters().value(id); }
    void host_sets(ParameterId id, float plain)
    {
        auto& p = parameters().parameter(id);
        p.setValueNotifyingHost(p.convertTo0to1(plain));
    }

    AudioPluginAudioProcessor processor{offline_settings()};
};

TEST_F(Parameters, EveryControlIsAHostParameterWithAStableKey)
{
    struct Row
    {
        const char* key;
        const char* name;
        float fallback;
        float probe;      // a value ...
        float travel;     // ... and where it sits on the control's travel
        const char* text; // or the choices
        int version = 1;  // the version hint: 2 for those added after the first release
    };
    const Row rows[] = {
        {"attack", "Attack", 0.0f, 1.0f, 0.5f, nullptr},
        {"release", "Release", 0.01f, 1.0f, 0.5f, nullptr},
        {"detune", "Detune", 0.0f, -24.0f, 0.25f, nullptr},
        {"stretch", "Stretch", 1.0f, 2.0f, 0.75f, nullptr},
        {"slice_length", "Slice length", 4.0f, 1.0f, 0.5f, nullptr},
        {"reverse", "Reverse", 0.0f, 1.0f, 1.0f, nullptr},
        {"gain", "Gain", 0.0f, -60.0f, 0.0f, nullptr},
        {"velocity", "Velocity", 100.0f, 25.0f, 0.25f, nullptr},
        {"play_mode", "Play mode", 0.0f, 1.0f, 1.0f, "Gate,To end"},
        {"slice_voices", "Slices", 0.0f, 1.0f, 1.0f, "Poly,Mono"},
        {"quality", "Quality", 0.0f, 1.0f, 1.0f, "Standard,High"},
        {"slice_mode", "Slice mode", 0.0f, 1.0f, 1.0f, "Beats,Transients,Manual", 2},
        {"sensitivity", "Sensitivity", 50.0f, 25.0f, 0.25f, nullptr, 2},
    };
    const auto& all = processor.getParameters();
    ASSERT_EQ(all.size(), static_cast<int>(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const auto& row = rows[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(all[static_cast<int>(i)]);
        ASSERT_NE(p, nullptr) << row.key;
        EXPECT_EQ(p->getParameterID(), row.key);
        EXPECT_EQ(p->getVersionHint(), row.version) << row.key;
        EXPECT_EQ(p->getName(64), row.name);
        EXPECT_TRUE(p->isAutomatable()) << row.key;
        EXPECT_NEAR(p->convertFrom0to1(p->getDefaultValue()), row.fallback, 1e-6) << row.key;
        EXPECT_NEAR(p->getValue(), p->getDefaultValue(), 1e-6) << row.key << " starts at its default";
        EXPECT_NEAR(p->convertTo0to1(row.probe), row.travel, 1e-3) << row.key;
        if (row.text != nullptr)
            EXPECT_EQ(p->getAllValueStrings().joinIntoString(","), row.text);
        EXPECT_EQ(parameter_of_key(row.key), static_cast<ParameterId>(i));
    }
    EXPECT_EQ(parameters().parameter(ParameterId::gain).getText(0.0f, 16), "-inf") << "the lowest gain is silence";
}

// A sample parameter is known by what it holds, not by where it stands: the slice mode
// and the sensitivity come after the instrument's Quality and are the sample's all the same.
TEST(SampleParameters, AreTheOnesASampleHolds)
{
    const struct
    {
        ParameterId id;
        bool sample;
        float value;
    } rows[] = {
        {ParameterId::attack, true, 0.5f},     {ParameterId::reverse, true, 1.0f},
        {ParameterId::slice_mode, true, 1.0f}, {ParameterId::sensitivity, true, 80.0f},
        {ParameterId::gain, false, -6.0f},     {ParameterId::quality, false, 1.0f},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(is_sample_parameter(row.id), row.sample) << parameter_key(row.id);
        SampleSettings settings;
        settings.loop = LoopSettings{};
        set_sample_setting(settings, row.id, row.value);
        if (row.sample)
            EXPECT_EQ(sample_setting(settings, row.id), row.value) << parameter_key(row.id);
        else
            EXPECT_EQ(sample_setting(settings, row.id), std::nullopt) << parameter_key(row.id);
    }
    SampleSettings manual;
    set_sample_setting(manual, ParameterId::slice_mode, 1.0f);
    EXPECT_EQ(manual.slice_mode, SliceMode::manual);
    set_sample_setting(manual, ParameterId::slice_mode, 0.5f);
    EXPECT_EQ(manual.slice_mode, SliceMode::transients);
}

// The requested settings read the parameters, so a host's change is in them at once;
// what waits is the preparation it asks for.
TEST_F(Parameters, HostChangesPrepareOnceTheyHold)
{
    auto& changes = parameter_parts(processor).parameter_changes();
    changes.stop();
    const ScopedThreadRole relaying(ThreadRole::parameters);
    const auto start = Clock::now();
    changes.relay(start);
    const auto requested = [&] { return preparation_parts(processor).requested_settings().snapshot(); };
    const auto preparations = [&] { return preparation_parts(processor).requested_settings().change_count(); };
    const int count_before = preparations();

    // A ramp of detune: no preparation while it moves, then one of its end.
    for (int step = 1; step <= 10; ++step)
    {
        host_sets(ParameterId::detune, 0.5f * static_cast<float>(step));
        const auto next = changes.relay(start + step * 40ms);
        EXPECT_EQ(preparations(), count_before) << "step " << step;
        ASSERT_TRUE(next.has_value()) << "a settling value sets when to look again";
        EXPECT_EQ(*next, start + step * 40ms + 200ms);
        EXPECT_FLOAT_EQ(requested().detune, 0.5f * static_cast<float>(step));
    }
    const auto ramp_end = start + 400ms;
    changes.relay(ramp_end + 190ms);
    EXPECT_EQ(preparations(), count_before);
    EXPECT_FALSE(changes.relay(ramp_end + 200ms).has_value()) << "nothing left to wait for";
    changes.relay(ramp_end + 400ms);
    EXPECT_EQ(preparations(), count_before + 1) << "a ramp ends in one preparation";
    EXPECT_EQ(requested().detune, 5.0f);

    // A value that went and came back within the settle time asks for nothing.
    host_sets(ParameterId::detune, 7.0f);
    changes.relay(ramp_end + 410ms);
    host_sets(ParameterId::detune, 5.0f);
    changes.relay(ramp_end + 420ms);
    changes.relay(ramp_end + 800ms);
    EXPECT_EQ(preparations(), count_before + 1);

    // The envelope reaches the sounds at once, without waiting, and keeps a running stretch.
    const auto stretch_running = preparation_parts(processor).requested_settings().restretch_token();
    host_sets(ParameterId::attack, 1.5f);
    host_sets(ParameterId::release, 0.25f);
    changes.relay(ramp_end + 820ms);
    EXPECT_EQ(preparations(), count_before + 2) << "both in one preparation";
    EXPECT_FLOAT_EQ(requested().envelope.attack, 1.5f);
    EXPECT_FLOAT_EQ(requested().envelope.release, 0.25f);
    EXPECT_FALSE(stretch_running.stop_requested());

    // Reverse and stretch follow the same way and cancel the stretch; a slice length
    // waits for a loop to apply to.
    host_sets(ParameterId::reverse, 1.0f);
    host_sets(ParameterId::stretch, 2.0f);
    changes.relay(ramp_end + 840ms);
    changes.relay(ramp_end + 1040ms);
    EXPECT_EQ(preparations(), count_before + 3);
    EXPECT_TRUE(stretch_running.stop_requested());
    EXPECT_TRUE(requested().reversed);
    EXPECT_FLOAT_EQ(requested().stretch, 2.0f);
    host_sets(ParameterId::slice_beats, 0.5f);
    changes.relay(ramp_end + 1060ms);
    changes.relay(ramp_end + 1260ms);
    EXPECT_EQ(preparations(), count_before + 3);
    EXPECT_FALSE(requested().loop.has_value());
}

// The page and the saved state read the same store the preparation reads: a host's change
// shows before the sample is prepared with it, and nothing was copied to get there.
TEST_F(Parameters, ThePageAndTheSavedStateReadTheOneStore)
{
    parameter_parts(processor).parameter_changes().stop();
    preparation_parts(processor).preparation().stop();
    {
        const ScopedThreadRole preparing(ThreadRole::preparation);
        preparation_parts(processor).preparation_status().edit_applied([](SampleSettings& applied) {
            applied.sample_id = 3;
            applied.audio_id = "playing";
        });
    }
    host_sets(ParameterId::detune, 4.0f);
    processor.edit_settings([](SampleSettings& settings) { settings.envelope.attack = 0.3f; });
    const auto shown = processor.page_state().sample;
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->audio_id, "playing");
    EXPECT_EQ(shown->detune, 4.0f) << "the host's change, not yet prepared";
    EXPECT_EQ(shown->envelope.attack, 0.3f) << "the page's move, not yet given to the host";
    EXPECT_EQ(preparation_parts(processor).requested_settings().snapshot().envelope.attack, 0.3f);
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    PluginConfig state;
    ASSERT_TRUE(state.ParseFromArray(block.getData(), static_cast<int>(block.getSize())));
    EXPECT_EQ(state.loaded_sample().detune(), 4.0f);
    EXPECT_EQ(state.loaded_sample().attack(), 0.3f);
    run_posted_messages();
    EXPECT_EQ(value(ParameterId::attack), 0.3f) << "the page's value, as it sent it";
}

// A host that tells a value from the audio thread is heard without anyone polling: the
// relay's own thread wakes for it.
TEST_F(Parameters, ChangesFromAnotherThreadWakeTheRelay)
{
    std::atomic<int> pushes{0};
    ParameterMoves moves(parameters());
    ParameterStore store(parameters(), moves);
    RequestedSettings requested(store);
    ParameterChanges changes(parameters(), requested, [&] { ++pushes; });
    changes.set_settle_time(0ms);
    changes.start();
    std::jthread automation([&] { host_sets(ParameterId::stretch, 3.0f); });
    automation.join();
    EXPECT_TRUE(eventually([&] { return requested.change_count() == 1 && pushes.load() >= 1; }, 30s));
    EXPECT_FLOAT_EQ(requested.snapshot().stretch, 3.0f);
    changes.stop();
}

TEST_F(Parameters, PagePushesAreCappedAndTheLastChangeIsAlwaysSent)
{
    parameter_parts(processor).parameter_changes().stop();
    std::vector<float> pushed_gains;
    ParameterMoves moves(parameters());
    ParameterStore store(parameters(), moves);
    RequestedSettings requested(store);
    ParameterChanges changes(parameters(), requested, [&] { pushed_gains.push_back(parameters().player().gain_db); });
    const ScopedThreadRole relaying(ThreadRole::parameters);

    // Automation moving every 5 ms for a second.
    const auto start = Clock::now();
    for (int tick = 0; tick < 200; ++tick)
    {
        host_sets(ParameterId::gain, -0.25f * static_cast<float>(tick % 100));
        changes.relay(start + tick * 5ms);
    }
    const auto pushes_while_moving = pushed_gains.size();
    EXPECT_LE(pushes_while_moving, 31u);
    EXPECT_GE(pushes_while_moving, 25u) << "the page follows the automation";
    for (int tick = 200; tick < 220; ++tick)
        changes.relay(start + tick * 5ms);
    ASSERT_FALSE(pushed_gains.empty());
    EXPECT_FLOAT_EQ(pushed_gains.back(), -24.75f) << "the last value reached the page";
    EXPECT_EQ(pushed_gains.size(), pushes_while_moving + 1) << "and nothing more once it stopped";
    EXPECT_EQ(requested.change_count(), 0) << "gain is not a sample setting";

    // A state change no parameter shows is sent too.
    changes.state_changed();
    changes.relay(start + 2s);
    EXPECT_EQ(pushed_gains.size(), pushes_while_moving + 2);
}

TEST_F(Parameters, PageChangesAreGesturesTheHostCanRecord)
{
    HostEar host(parameters().parameter(ParameterId::gain));

    processor.edit_player([](PlayerSettings& player) { player.gain_db = -6.0f; });
    EXPECT_TRUE(host.take().empty()) << "hosts take changes on the message thread only";
    run_posted_messages();
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin", "-6.00", "end"}));

    // A drag: one gesture around its values, each turn of the message loop setting the
    // latest one.
    processor.parameter_gesture("gain", true);
    processor.edit_player([](PlayerSettings& player) { player.gain_db = -3.0f; });
    run_posted_messages();
    processor.edit_player([](PlayerSettings& player) { player.gain_db = -2.5f; });
    processor.parameter_gesture("gain", false);
    run_posted_messages();
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin", "-3.00", "-2.50", "end"}));

    // A flood faster than the message loop turns: the host hears one change, the last.
    for (int i = 0; i < 5000; ++i)
        processor.edit_player(
            [i](PlayerSettings& player) { player.gain_db = -20.0f + static_cast<float>(i % 40) * 0.5f; });
    processor.edit_player([](PlayerSettings& player) { player.gain_db = -4.0f; });
    run_posted_messages();
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin", "-4.00", "end"}));

    // A page that goes away mid-drag does not leave the host's gesture open.
    processor.parameter_gesture("gain", true);
    processor.edit_player([](PlayerSettings& player) { player.gain_db = 1.0f; });
    processor.page_left();
    processor.parameter_gesture("no-such-control", true);
    run_posted_messages();
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin", "1.00", "end"}));

    // Only what the page changed moves: the other values stay with the host.
    host_sets(ParameterId::velocity, 40.0f);
    processor.edit_player([](PlayerSettings& player) { player.quality = Quality::high; });
    run_posted_messages();
    EXPECT_EQ(parameters().player().quality, Quality::high);
    EXPECT_FLOAT_EQ(parameters().player().velocity_percent, 40.0f);
    EXPECT_FLOAT_EQ(parameters().player().gain_db, 1.0f);
}

TEST_F(Parameters, SampleSettingsFromThePageReachTheHostAndANewSampleResetsThem)
{
    auto& changes = parameter_parts(processor).parameter_changes();
    changes.stop();
    HostEar host(parameters().parameter(ParameterId::detune));

    processor.load_sample(1, "loop", 120.0f, 60);
    processor.edit_settings([](SampleSettings& settings) {
        settings.envelope.attack = 1.5f;
        settings.detune = 3.0f;
        settings.reversed = true;
        settings.loop->slice_beats = 0.25f;
    });
    // Quick changes in a row, before the message loop turns: the host hears the last.
    processor.edit_settings([](SampleSettings& settings) { settings.detune = 7.0f; });
    processor.edit_settings([](SampleSettings& settings) { settings.detune = 3.25f; });
    run_posted_messages();
    EXPECT_FLOAT_EQ(value(ParameterId::attack), 1.5f);
    EXPECT_FLOAT_EQ(value(ParameterId::detune), 3.25f);
    EXPECT_EQ(value(ParameterId::reverse), 1.0f);
    EXPECT_FLOAT_EQ(value(ParameterId::slice_beats), 0.25f);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin", "3.25", "end"}));

    // What the page set is requested already: the host taking it asks for no preparation.
    const ScopedThreadRole relaying(ThreadRole::parameters);
    const int count = preparation_parts(processor).requested_settings().change_count();
    const auto start = Clock::now();
    changes.relay(start);
    changes.relay(start + 1s);
    EXPECT_EQ(preparation_parts(processor).requested_settings().change_count(), count);

    // Another sample starts from the defaults, and the host is told.
    processor.load_sample(2, "shot", std::nullopt, 60);
    run_posted_messages();
    EXPECT_EQ(value(ParameterId::attack), 0.0f);
    EXPECT_FLOAT_EQ(value(ParameterId::release), 0.01f);
    EXPECT_EQ(value(ParameterId::detune), 0.0f);
    EXPECT_EQ(value(ParameterId::reverse), 0.0f);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin", "0.00", "end"}));
}

// A host that saves right after changing a parameter keeps the change, though the
// sample is not prepared with it yet; a page change not yet given to the host is saved as
// applied.
TEST_F(Parameters, TheSavedStateHoldsWhatTheHostSet)
{
    parameter_parts(processor).parameter_changes().stop();
    preparation_parts(processor).preparation().stop();
    {
        const ScopedThreadRole preparing(ThreadRole::preparation);
        preparation_parts(processor).preparation_status().edit_applied([](SampleSettings& applied) {
            applied.audio_id = "kept";
            applied.loop = LoopSettings{120.0f, 4.0f};
        });
    }
    const auto saved_sample = [&] {
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        PluginConfig state;
        EXPECT_TRUE(state.ParseFromArray(block.getData(), static_cast<int>(block.getSize())));
        return state.loaded_sample();
    };
    host_sets(ParameterId::detune, 5.0f);
    host_sets(ParameterId::slice_beats, 0.5f);
    host_sets(ParameterId::reverse, 1.0f);
    auto sample = saved_sample();
    EXPECT_EQ(sample.detune(), 5.0f);
    EXPECT_EQ(sample.loop().slice_steps(), 0.5f);
    EXPECT_TRUE(sample.reversed());
    EXPECT_EQ(sample.audio_id(), "kept");

    processor.edit_settings([](SampleSettings& settings) { settings.envelope.attack = 2.0f; });
    {
        const ScopedThreadRole preparing(ThreadRole::preparation);
        preparation_parts(processor).preparation_status().edit_applied(
            [](SampleSettings& applied) { applied.envelope.attack = 2.0f; });
    }
    EXPECT_EQ(saved_sample().attack(), 2.0f) << "the host has not been told yet";
    run_posted_messages();
    EXPECT_EQ(saved_sample().attack(), 2.0f);
}

TEST_F(Parameters, GainAndPlayControlsActOnTheNextBlock)
{
    processor.prepareToPlay(48000, 256);
    install_audio(processor, constant_buffer(2, 48000, 0.5f), 48000);
    configure_one_shot(processor);
    const auto level_of_block = [&](juce::MidiBuffer midi = {}) {
        juce::AudioBuffer<float> buffer(2, 256);
        processor.processBlock(buffer, midi);
        return buffer.getSample(0, 255);
    };
    juce::MidiBuffer note_on;
    note_on.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
    level_of_block(note_on);
    const float full = level_of_block();
    EXPECT_NEAR(full, 0.5f * 64.0f / 127.0f, 1e-4) << "level follows velocity by default";

    host_sets(ParameterId::gain, -60.0f);
    for (int i = 0; i < 4; ++i)
        level_of_block();
    EXPECT_EQ(level_of_block(), 0.0f) << "the lowest gain is silent";
    host_sets(ParameterId::gain, -6.0f);
    for (int i = 0; i < 4; ++i)
        level_of_block();
    EXPECT_NEAR(level_of_block(), full * std::pow(10.0f, -6.0f / 20.0f), 1e-4);
    EXPECT_EQ(playback_parts(processor).engine().controls(), PlaybackControls{})
        << "the engine got the controls as they were";

    host_sets(ParameterId::velocity, 0.0f);
    host_sets(ParameterId::play_mode, 1.0f);
    host_sets(ParameterId::slice_voices, 1.0f);
    host_sets(ParameterId::quality, 1.0f);
    level_of_block();
    EXPECT_EQ(playback_parts(processor).engine().controls(),
              (PlaybackControls{0.0f, PlayMode::to_end, SliceVoices::mono, Quality::high}));
}
} // namespace
} // namespace vantrel::testing

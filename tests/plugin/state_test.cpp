/*
 * Checks how a processor writes its state to bytes and takes it back, for fresh, current, older
 * and unusable states. Most tests build a PluginConfig, pass it through restore, and look at one
 * of three places: the requested sample, which can be read straight after the call, the host
 * parameters, or the applied sample, which needs a wait while the preparation works. Saving reads
 * from the applied sample and the host parameters, so the round trips wait for the preparation
 * before they compare bytes. The tests that prepare audio put a FLAC file in the cache first and
 * remove it afterwards, because the cache lies in a data folder outside the processor.
 */
#include "base/DataFolder.h"
#include "base/ThreadRole.h"
#include "plugin/PluginProcessor.h"
#include "support/Eventually.h"
#include "support/OfflineSettings.h"
#include "support/SettingsAccess.h"
#include "support/TestFlac.h"
#include "playback/SliceLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <map>
#include <vector>
#include <fstream>
#include <string>

namespace vantrel::testing
{
namespace
{
// The string is built from pointer and size, since a serialised state may hold zero bytes that
// would end a plain C string early.
std::string save(AudioPluginAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return {static_cast<const char*>(block.getData()), block.getSize()};
}

// Returns as soon as the processor has taken the state; a test that needs the sample's audio must
// still wait for the preparation.
void restore(AudioPluginAudioProcessor& processor, const PluginConfig& state)
{
    const auto bytes = state.SerializeAsString();
    processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

// Gives the sample that was asked for, not the one applied, so it can be checked right after a
// restore without a cached file or a wait.
SampleConfig published(AudioPluginAudioProcessor& processor)
{
    return requested_config(processor);
}

// Pins the bytes themselves, because projects already saved hold them: a field renumbered or given
// another type would still pass a round trip through the new code, but fail here.
TEST(StateFormat, EncodingsOfSmallMessages)
{
    // The 7 counts two bytes of tag and length and the five characters of "2.2.0". The literal is
    // split because the "2" would otherwise be read as one more digit of the hex escape before it.
    PluginConfig version_only;
    version_only.set_version("2.2.0");
    EXPECT_EQ(version_only.SerializeAsString(),
              std::string("\x12\x05"
                          "2.2.0",
                          7));

    // The explicit length of 5 keeps the zero bytes inside the float, at which a string made from
    // the literal alone would stop.
    SampleConfig stretch_only;
    stretch_only.set_stretch(1.0f);
    EXPECT_EQ(stretch_only.SerializeAsString(), std::string("\x45\x00\x00\x80\x3f", 5));

    // Touching mutable_loop() is enough to make the loop present, with no field set in it. That
    // presence must survive the bytes, or a loop with default values would come back as no loop.
    SampleConfig empty_loop;
    empty_loop.mutable_loop();
    EXPECT_EQ(empty_loop.SerializeAsString(), std::string("\x3a\x00", 2));
    SampleConfig parsed;
    ASSERT_TRUE(parsed.ParseFromString(empty_loop.SerializeAsString()));
    EXPECT_TRUE(parsed.has_loop());
}

// With no sample applied and no editor size remembered, neither may appear in the bytes, not even
// as an empty message.
TEST(StateSave, FreshInstanceSavesOnlyTheVersion)
{
    AudioPluginAudioProcessor processor(offline_settings());
    EXPECT_EQ(save(processor),
              std::string("\x12\x05"
                          "2.2.0",
                          7));
}

// The sample is put straight into the applied settings, under the preparation's thread role, so no
// audio has to be loaded. Stretch is not set here and is still expected as 1, the value of an
// untouched instrument.
TEST(StateSave, CarriesTheAppliedSampleAndSize)
{
    AudioPluginAudioProcessor processor(offline_settings());
    {
        const ScopedThreadRole preparing(ThreadRole::preparation);
        preparation_parts(processor).preparation_status().edit_applied([](SampleSettings& applied) {
            applied.audio_id = "abc";
            applied.detune = 2.0f;
        });
    }
    // As every way to a detune does, the host's parameter holds it too.
    parameter_parts(processor).host_parameters().set(ParameterId::detune, 2.0f);
    // Only the width is checked below; the height of 0 is passed on as it is.
    processor.remember_editor_size(900, 0);
    PluginConfig saved;
    ASSERT_TRUE(saved.ParseFromString(save(processor)));
    EXPECT_EQ(saved.version(), "2.2.0");
    EXPECT_EQ(saved.loaded_sample().audio_id(), "abc");
    EXPECT_EQ(saved.loaded_sample().detune(), 2.0f);
    EXPECT_EQ(saved.loaded_sample().stretch(), 1.0f);
    EXPECT_EQ(saved.size().width(), 900u);
    EXPECT_FALSE(saved.has_tokens());
    EXPECT_EQ(saved.updated_at(), 0u);
}

// One row of the table: what the state stores and the stretch the requested sample must then have.
// Without a sample, stored_stretch is not used.
struct RestoreCase
{
    const char* name;
    bool has_sample;
    float stored_stretch;
    float expected_stretch;
};

class RestoreStretch : public ::testing::TestWithParam<RestoreCase>
{
};

// A stretch of 0 reads the same as one never written, and no audio can play at it, so the restore
// turns it into 1. A stored 0.5 is usable and stays 0.5, which shows that the replacement touches
// nothing else.
TEST_P(RestoreStretch, PublishesTheSampleWithAUsableStretch)
{
    const auto& test = GetParam();
    AudioPluginAudioProcessor processor(offline_settings());
    PluginConfig state;
    // Left out for the NoSample row, so that the state has no sample message at all rather than an
    // empty one.
    if (test.has_sample)
    {
        state.mutable_loaded_sample()->set_audio_id("xyz");
        state.mutable_loaded_sample()->set_stretch(test.stored_stretch);
    }
    restore(processor, state);
    const auto sample = published(processor);
    EXPECT_EQ(sample.stretch(), test.expected_stretch);
    EXPECT_EQ(sample.audio_id(), test.has_sample ? "xyz" : "");
}

INSTANTIATE_TEST_SUITE_P(Stretch, RestoreStretch,
                         ::testing::Values(RestoreCase{"NoSample", false, 0.0f, 1.0f},
                                           RestoreCase{"StretchZero", true, 0.0f, 1.0f},
                                           RestoreCase{"StretchHalf", true, 0.5f, 0.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second state carries no size. It must leave the 800 by 600 of the first in place instead of
// resetting it to nothing or to zeros.
TEST(StateRestore, SizeIsRestoredOrLeftUntouched)
{
    AudioPluginAudioProcessor processor(offline_settings());
    PluginConfig with_size;
    with_size.mutable_size()->set_width(800);
    with_size.mutable_size()->set_height(600);
    restore(processor, with_size);
    restore(processor, PluginConfig{});
    const auto size = processor.saved_editor_size();
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width(), 800u);
    EXPECT_EQ(size->height(), 600u);
}

// A state may carry these fields, but the processor writes its own version and takes neither
// tokens nor time from the project. Saving again therefore gives 2.2.0, a time of 0 and no tokens,
// so the tokens do not travel on into the next save.
TEST(StateRestore, TokensVersionAndTimeChangeNothing)
{
    AudioPluginAudioProcessor processor(offline_settings());
    PluginConfig state;
    state.set_version("9.9.9");
    state.set_updated_at(12345);
    state.mutable_tokens()->set_access_token("secret-access");
    state.mutable_tokens()->set_refresh_token("secret-refresh");
    restore(processor, state);
    PluginConfig saved;
    ASSERT_TRUE(saved.ParseFromString(save(processor)));
    EXPECT_EQ(saved.version(), "2.2.0");
    EXPECT_EQ(saved.updated_at(), 0u);
    EXPECT_FALSE(saved.has_tokens());
    EXPECT_FALSE(saved.has_size());
    EXPECT_EQ(published(processor).audio_id(), "");
}

// A state that cannot be parsed must leave the instrument as it was and must not throw into the
// host. A sample is requested first, so that a restore which cleared the request would be noticed.
TEST(StateRestore, GarbageIsLoggedAndPublishesNothing)
{
    AudioPluginAudioProcessor processor(offline_settings());
    processor.load_sample(5, "kept", std::nullopt, 60);
    // Taken after load_sample, so the count already includes that request. Comparing it at the end
    // also catches a restore that published the same sample a second time, which the id alone
    // would not show.
    const int before = preparation_parts(processor).requested_settings().change_count();

    const std::string garbage[] = {std::string("\xff\xff\xff\xff\x0f", 5), "\x1a\x10short", std::string(1, '\x0b')};
    ::testing::internal::CaptureStdout();
    for (const auto& bytes : garbage)
        EXPECT_NO_THROW(processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size())));
    // A null pointer with a negative size, as a host might pass for an empty state. It must be
    // turned away before the size is used as a length.
    EXPECT_NO_THROW(processor.setStateInformation(nullptr, -3));
    const auto output = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(output.find("Failed to parse plugin configuration: "), std::string::npos);
    EXPECT_EQ(published(processor).audio_id(), "kept");
    EXPECT_EQ(preparation_parts(processor).requested_settings().change_count(), before);
}

// A state written by the build before parameter values were kept (a reversed loop, every
// instrument setting moved, the editor sized) loads with every value it holds.
TEST(StateRestore, AStateFromTheBuildBeforeLoadsEveryValue)
{
    // The length is spelled out because the bytes contain zeros. The bytes are a fixed record of
    // what was once saved: they must not be regenerated from the current code, or the test would
    // only compare that code with itself.
    static const std::string saved_before(
        "\x12\x05\x32\x2e\x32\x2e\x30\x1a\x66\x08\x2a\x12\x40\x35\x64\x34\x31\x34\x30\x32\x61\x62\x63\x34"
        "\x62\x32\x61\x37\x36\x62\x39\x37\x31\x39\x64\x39\x31\x31\x30\x31\x37\x63\x35\x39\x32\x61\x61\x61"
        "\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61"
        "\x61\x61\x61\x61\x61\x1d\x00\x00\x80\x3e\x25\x00\x00\xc0\x3f\x2d\x00\x00\x40\xc0\x30\x01\x3a\x0a"
        "\x0d\x00\x00\xc2\x42\x15\x00\x00\x00\x40\x45\x00\x00\xa0\x3f\x2a\x06\x08\x84\x07\x10\x80\x05\x35"
        "\x00\x00\xf0\xc0\x3d\x00\x00\x20\x42\x40\x01\x48\x01\x50\x01",
        135);
    AudioPluginAudioProcessor processor(offline_settings());
    processor.setStateInformation(saved_before.data(), static_cast<int>(saved_before.size()));

    const auto sample = published(processor);
    EXPECT_EQ(sample.id(), 42u);
    EXPECT_EQ(sample.audio_id(), "5d41402abc4b2a76b9719d911017c592" + std::string(32, 'a'));
    EXPECT_TRUE(sample.reversed());
    EXPECT_EQ(sample.loop().bpm(), 97.0f);
    // The instrument's values are looked up in the host parameters, since that is where they live
    // after a restore; the requested sample above is asked only for what belongs to the sample
    // itself.
    const struct
    {
        ParameterId id;
        float value;
    } held[] = {{ParameterId::attack, 0.25f},
                {ParameterId::release, 1.5f},
                {ParameterId::detune, -3.0f},
                {ParameterId::stretch, 1.25f},
                {ParameterId::slice_beats, 2.0f},
                {ParameterId::reverse, 1.0f},
                {ParameterId::gain, -7.5f},
                {ParameterId::velocity, 40.0f},
                {ParameterId::play_mode, 1.0f},
                {ParameterId::slice_voices, 1.0f},
                {ParameterId::quality, 1.0f},
                // What that build had no parameter for: today's behaviour.
                {ParameterId::slice_mode, 0.0f},
                {ParameterId::sensitivity, 50.0f}};
    for (const auto& [id, value] : held)
        EXPECT_TRUE(parameter_parts(processor).host_parameters().holds(id, value))
            << parameter_key(id) << " holds " << parameter_parts(processor).host_parameters().value(id);
    // Markers, trim and root are not in the older state either. They must come out as none, none
    // and key 60, so that the sample plays as it did before they existed.
    const auto chosen = preparation_parts(processor).requested_settings().chosen();
    EXPECT_TRUE(chosen.markers.empty());
    EXPECT_FALSE(chosen.trim.has_value());
    EXPECT_EQ(chosen.root_note, 60);
    ASSERT_TRUE(processor.saved_editor_size().has_value());
    EXPECT_EQ(processor.saved_editor_size()->width(), 900u);
}

// A processor whose state names a sample kept in the cache, prepared as it would be
// when a project opens, the service down.
class RestoredSample : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, so no cached file is left for a later test to find. The
    // onsets folder goes as a whole, since its contents are not tracked in the cached list.
    void TearDown() override
    {
        for (const auto& id : cached)
            std::filesystem::remove(cached_sample_path(id));
        std::filesystem::remove_all(data_folder() / "onsets");
    }
    // Call this before the state is restored: the settings are offline, so the cache is the only
    // place the sample can come from. The id is remembered for TearDown.
    void keep(const std::string& audio_id, double seconds)
    {
        std::filesystem::create_directories(audio_folder());
        std::ofstream(cached_sample_path(audio_id), std::ios::binary) << flac_file(2, seconds, 44100);
        cached.push_back(audio_id);
    }
    // Waits up to 30 s and returns false if the time runs out, so callers assert on it. The flags
    // alone would not tell which sample is in, hence the check of the id; refining must be over as
    // well, so that nothing still changes while the test looks at the result.
    static bool prepared(AudioPluginAudioProcessor& processor, const std::string& audio_id)
    {
        return eventually(
            [&] {
                return applied_config(processor).audio_id() == audio_id
                    && !preparation_parts(processor).preparation_status().loading()
                    && !preparation_parts(processor).preparation_status().refining();
            },
            std::chrono::seconds(30));
    }
    std::vector<std::string> cached;
};

// States saved by the build before this one, a loop and a one-shot: every value as it
// was, the loop in equal beats, the one-shot whole, untrimmed, with its root at C4.
TEST_F(RestoredSample, StatesFromTheBuildBeforePlayAsTheyDid)
{
    static const std::string loop_before(
        "\x12\x05\x32\x2e\x32\x2e\x30\x1a\x29\x08\x0c\x12\x0a\x6c\x6f\x6f\x70\x2d\x74\x6f\x64\x61\x79\x1d\x0a"
        "\xd7\xa3\x3b\x25\xcd\xcc\x4c\x3e\x3a\x0a\x0d\x00\x00\xc0\x42\x15\x00\x00\x00\x3f\x45\x00\x00\x80\x3f"
        "\x35\x00\x00\x40\xc0",
        55);
    static const std::string one_shot_before(
        "\x12\x05\x32\x2e\x32\x2e\x30\x1a\x1f\x08\x0d\x12\x0a\x73\x68\x6f\x74\x2d\x74\x6f\x64\x61\x79\x25\x0a"
        "\xd7\x23\x3c\x2d\x00\x00\x00\x40\x30\x01\x45\x00\x00\xc0\x3f\x3d\x00\x00\xa0\x42",
        45);
    // The ids must match those inside the saved states, or the restore would look for files that
    // are not there. The lengths matter too: 2 s at 44.1 kHz are the 88200 samples used for the
    // slice plan below.
    keep("loop-today", 2.0);
    keep("shot-today", 1.0);
    {
        AudioPluginAudioProcessor processor(offline_settings());
        processor.prepareToPlay(44100, 512);
        processor.setStateInformation(loop_before.data(), static_cast<int>(loop_before.size()));
        ASSERT_TRUE(prepared(processor, "loop-today"));
        const auto sample = applied_config(processor);
        EXPECT_EQ(sample.id(), 12u);
        EXPECT_EQ(sample.loop().bpm(), 96.0f);
        EXPECT_EQ(sample.markers_size(), 0);
        EXPECT_FALSE(sample.has_trim());
        auto& parameters = parameter_parts(processor).host_parameters();
        EXPECT_TRUE(parameters.holds(ParameterId::slice_beats, 0.5f));
        EXPECT_TRUE(parameters.holds(ParameterId::gain, -3.0f));
        EXPECT_TRUE(parameters.holds(ParameterId::slice_mode, 0.0f));
        EXPECT_TRUE(parameters.holds(ParameterId::sensitivity, 50.0f));
        auto& engine = playback_parts(processor).engine();
        // The expected layout comes from the planner itself. At 96 BPM half a beat lasts 0.3125 s,
        // so the 2 s hold 6.4 of them: six whole slices and a shorter rest.
        const auto equal_beats = plan_loop_slices(88200, 44100, 96.0, 0.5, 60);
        ASSERT_EQ(engine.getNumSounds(), static_cast<int>(equal_beats.size()));
        for (int i = 0; i < engine.getNumSounds(); ++i)
        {
            // The cast also checks the kind of sound: a one-shot in the engine would give null
            // here. The engine goes on owning the sound, so the raw pointer stays valid while the
            // engine is left alone.
            const auto* slice = dynamic_cast<VantrelLoopSlice*>(engine.getSound(i).get());
            ASSERT_NE(slice, nullptr);
            EXPECT_EQ(slice->start_sample, equal_beats[static_cast<size_t>(i)].start_sample);
            EXPECT_EQ(slice->notes, equal_beats[static_cast<size_t>(i)].notes);
        }
    }
    {
        AudioPluginAudioProcessor processor(offline_settings());
        processor.prepareToPlay(44100, 512);
        processor.setStateInformation(one_shot_before.data(), static_cast<int>(one_shot_before.size()));
        ASSERT_TRUE(prepared(processor, "shot-today"));
        const auto sample = applied_config(processor);
        EXPECT_EQ(sample.id(), 13u);
        EXPECT_TRUE(sample.reversed());
        EXPECT_EQ(sample.stretch(), 1.5f);
        EXPECT_FALSE(sample.has_root_note());
        EXPECT_TRUE(parameter_parts(processor).host_parameters().holds(ParameterId::velocity, 80.0f));
        auto& engine = playback_parts(processor).engine();
        ASSERT_EQ(engine.getNumSounds(), 1);
        const auto* shot = dynamic_cast<VantrelOneshot*>(engine.getSound(0).get());
        ASSERT_NE(shot, nullptr);
        // The end is taken from the audio the engine plays, not from the 1 s file, so the check
        // holds whatever the stretch of 1.5 does to the length. The state has no root note, and
        // the part still gets key 60.
        EXPECT_EQ(shot->part, (OneShotPart{0, static_cast<uint64_t>(engine.playing_audio()->getNumSamples()), 60}));
    }
}

// What this build adds comes back exactly: a loop's markers with its slice mode and
// sensitivity, a one-shot's trim and root; saved again, the state is the same bytes.
TEST_F(RestoredSample, MarkersTrimRootAndTheSliceParametersComeBackExactly)
{
    keep("loop-marked", 2.0);
    keep("shot-trimmed", 1.0);
    // Values with many digits and one close to the end of the 2 s sample, so that rounding to a
    // float or to a coarse grid on the way would show in the exact comparisons.
    const std::vector<double> markers{0.123456789012, 0.5, 1.9999};
    const auto marked = [&] {
        PluginConfig state;
        auto& sample = *state.mutable_loaded_sample();
        sample.set_id(21);
        sample.set_audio_id("loop-marked");
        sample.set_stretch(1.0f);
        sample.set_release(0.01f);
        sample.mutable_loop()->set_bpm(120.0f);
        sample.mutable_loop()->set_slice_steps(1.0f);
        for (const double marker : markers)
            sample.add_markers(marker);
        return state;
    }();
    const auto trimmed = [] {
        PluginConfig state;
        auto& sample = *state.mutable_loaded_sample();
        sample.set_id(22);
        sample.set_audio_id("shot-trimmed");
        sample.set_stretch(1.0f);
        sample.set_release(0.01f);
        sample.mutable_trim()->set_start(0.1234567);
        sample.mutable_trim()->set_end(0.7654321);
        sample.set_root_note(47);
        return state;
    }();
    // Each state goes through two processors: the first restores it and saves, the second restores
    // that save and must save the same bytes. The first is gone before the second exists, so
    // nothing can pass between them except the saved string and what is kept on disk.
    for (const auto* state : {&marked, &trimmed})
    {
        const auto& audio_id = state->loaded_sample().audio_id();
        std::string saved;
        {
            AudioPluginAudioProcessor processor(offline_settings());
            processor.prepareToPlay(44100, 512);
            restore(processor, *state);
            // Set as a host would, once the sample is in.
            ASSERT_TRUE(prepared(processor, audio_id));
            auto& parameters = parameter_parts(processor).host_parameters();
            parameters.set(ParameterId::slice_mode, 1.0f);
            parameters.set(ParameterId::sensitivity, 33.3f);
            saved = save(processor);
        }
        PluginConfig read;
        ASSERT_TRUE(read.ParseFromString(saved));
        const auto& sample = read.loaded_sample();
        EXPECT_EQ(sample.markers_size(), state->loaded_sample().markers_size()) << audio_id;
        for (int i = 0; i < sample.markers_size(); ++i)
            EXPECT_EQ(sample.markers(i), markers[static_cast<size_t>(i)]) << audio_id;
        EXPECT_EQ(sample.has_trim(), state->loaded_sample().has_trim()) << audio_id;
        // For the loop neither side has a trim, and both read as 0; the has_trim check above is
        // what tells a missing trim from one that starts at 0.
        EXPECT_EQ(sample.trim().start(), state->loaded_sample().trim().start()) << audio_id;
        EXPECT_EQ(sample.trim().end(), state->loaded_sample().trim().end()) << audio_id;
        EXPECT_EQ(sample.root_note(), state->loaded_sample().root_note()) << audio_id;

        AudioPluginAudioProcessor again(offline_settings());
        again.prepareToPlay(44100, 512);
        again.setStateInformation(saved.data(), static_cast<int>(saved.size()));
        auto& parameters = parameter_parts(again).host_parameters();
        EXPECT_EQ(parameters.value(ParameterId::slice_mode), 1.0f) << audio_id;
        EXPECT_EQ(parameters.value(ParameterId::sensitivity), 33.3f) << audio_id;
        // Read before waiting for the preparation, as the restore itself must settle what is
        // requested.
        const auto chosen = preparation_parts(again).requested_settings().chosen();
        EXPECT_EQ(chosen.markers.size(), static_cast<size_t>(sample.markers_size())) << audio_id;
        for (size_t i = 0; i < chosen.markers.size(); ++i)
            EXPECT_EQ(chosen.markers[i], markers[i]) << audio_id;
        EXPECT_EQ(chosen.trim.has_value(), sample.has_trim()) << audio_id;
        if (chosen.trim)
            EXPECT_EQ(*chosen.trim, (Trim{0.1234567, 0.7654321})) << audio_id;
        // Only the one-shot's state stores a root, 47. The loop's has none, and its request falls
        // back to 60.
        EXPECT_EQ(chosen.root_note, sample.has_root_note() ? 47 : 60) << audio_id;
        // Saving reads the applied sample, so comparing bytes before the preparation is done could
        // compare a state without it.
        ASSERT_TRUE(prepared(again, audio_id));
        // Equal bytes need more than equal values: a default written out on the second save, or a
        // time stamp, would break this even though every check above passes.
        EXPECT_EQ(save(again), saved) << audio_id << ": saved again as the same bytes";
    }
}

// A project's markers, trim and root are outside input: what cannot be used is dropped
// (and logged), the rest of the state loads.
TEST(StateRestore, HostileMarkersTrimsAndRootsAreDropped)
{
    // Each row spoils one thing and leaves the others unset, so a failure points at a single rule.
    // In the marker rows some values would be usable alone, such as the 0.5 beside the NaN, yet
    // the whole list is expected to go.
    const struct
    {
        const char* name;
        std::vector<double> markers;
        std::optional<std::pair<double, double>> trim;
        std::optional<uint32_t> root;
    } rows[] = {
        {"unsorted markers", {1.0, 0.5}, std::nullopt, std::nullopt},
        {"a NaN marker", {0.5, std::nan("")}, std::nullopt, std::nullopt},
        {"a marker at 0", {0.0, 1.0}, std::nullopt, std::nullopt},
        {"a trim ending first", {}, std::pair{0.5, 0.2}, std::nullopt},
        {"an infinite trim", {}, std::pair{0.0, HUGE_VAL}, std::nullopt},
        {"a root beyond the keys", {}, std::nullopt, 300u},
    };
    for (const auto& row : rows)
    {
        AudioPluginAudioProcessor processor(offline_settings());
        PluginConfig state;
        auto& sample = *state.mutable_loaded_sample();
        sample.set_id(4);
        sample.set_audio_id("hostile");
        sample.set_stretch(1.0f);
        sample.set_detune(2.0f);
        for (const double marker : row.markers)
            sample.add_markers(marker);
        if (row.trim)
        {
            sample.mutable_trim()->set_start(row.trim->first);
            sample.mutable_trim()->set_end(row.trim->second);
        }
        if (row.root)
            sample.set_root_note(*row.root);
        restore(processor, state);
        // The request is enough here: no file named "hostile" is put in the cache, and nothing
        // waits for audio. The id and the detune of 2 show that dropping one field does not cost
        // the rest of the state.
        const auto chosen = preparation_parts(processor).requested_settings().chosen();
        EXPECT_EQ(chosen.audio_id, "hostile") << row.name;
        EXPECT_TRUE(chosen.markers.empty()) << row.name;
        EXPECT_FALSE(chosen.trim.has_value()) << row.name;
        EXPECT_EQ(chosen.root_note, 60) << row.name;
        EXPECT_TRUE(parameter_parts(processor).host_parameters().holds(ParameterId::detune, 2.0f)) << row.name;
    }
}

// Counts what the host is told of each parameter.
class HostSide : public juce::AudioProcessorParameter::Listener
{
public:
    // Listens to each parameter from construction to destruction. The processor is held by
    // reference and must outlive this object, so declare it after the processor.
    explicit HostSide(juce::AudioProcessor& processor) : processor(processor)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener(this);
    }
    // Without this the parameters would keep pointers to a destroyed listener and call it on their
    // next change.
    ~HostSide() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener(this);
    }
    void parameterValueChanged(int index, float) override { ++told[index]; }
    void parameterGestureChanged(int, bool) override {}

    // Keyed by parameter index. It has no lock, so it is meant for notifications that arrive on
    // the test's own thread, during the call under test.
    std::map<int, int> told;

private:
    juce::AudioProcessor& processor;
};

// Every parameter comes back from a saved state with the value the host gave it, with or
// without a sample (a slice length while no loop is loaded too), and the host is told
// each one, changed or not: an LV2 host's own copy may hold another value.
TEST(StateRestore, EveryParameterComesBackAsTheHostSetIt)
{
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    juce::Random random(20261218);
    // Without a sample in the state, the parameter values must be carried by the state on their
    // own; with a loop, the sample's settings are stored beside them and must not override them
    // with something else.
    for (const bool with_loop : {false, true})
    {
        AudioPluginAudioProcessor processor(offline_settings());
        if (with_loop)
        {
            const ScopedThreadRole preparing(ThreadRole::preparation);
            preparation_parts(processor).preparation_status().edit_applied([](SampleSettings& applied) {
                applied.sample_id = 3;
                applied.audio_id = "loop";
                applied.loop = LoopSettings{};
            });
        }
        auto& parameters = processor.getParameters();
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost(random.nextFloat());
        // Read back from the parameters instead of keeping the random numbers, because a parameter
        // with steps may settle on a value near the one it was given.
        std::vector<float> saved_values;
        for (auto* parameter : parameters)
            saved_values.push_back(parameter->getValue());
        const auto state = save(processor);

        // Moves the parameters away from the saved values; otherwise a restore that did nothing
        // would pass.
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost(random.nextFloat());
        processor.setStateInformation(state.data(), static_cast<int>(state.size()));
        for (auto* parameter : parameters)
            EXPECT_NEAR(parameter->getValue(), saved_values[static_cast<size_t>(parameter->getParameterIndex())], 1e-6f)
                << parameter->getName(64) << (with_loop ? " (loop)" : " (no sample)");

        // Restored again: nothing changes, and still the host hears of every value.
        HostSide host(processor);
        // The listener was added after the first restore, so it counts this one alone. The values
        // are already in place, which means a notification sent only on change would leave the
        // counts at 0.
        processor.setStateInformation(state.data(), static_cast<int>(state.size()));
        for (auto* parameter : parameters)
            EXPECT_GE(host.told[parameter->getParameterIndex()], 1)
                << parameter->getName(64) << ": the host was not told";
    }
}

// A project opened while the service is down plays: the sample it names comes from the
// cache, and nothing is asked of the service.
TEST(StateRestore, CachedSampleOfARestoredStatePlaysWithTheServiceDown)
{
    // An id of its own, also searched for in the log below, so the cache hit found there belongs
    // to this sample.
    const std::string audio_id = "restored-offline";
    std::filesystem::create_directories(audio_folder());
    std::ofstream(cached_sample_path(audio_id), std::ios::binary) << flac_file(2, 0.5, 44100);

    ::testing::internal::CaptureStdout();
    // The results are kept outside the processor's scope, so the checks can come after the capture
    // has ended and the cached file is removed, and can print the log when they fail.
    bool prepared = false;
    float peak = 0.0f;
    {
        // The processor is destroyed at the end of this scope, before the captured output is read,
        // so whatever it logs while closing is part of the text searched.
        AudioPluginAudioProcessor processor(offline_settings());
        processor.prepareToPlay(44100, 512);
        PluginConfig state;
        state.mutable_loaded_sample()->set_audio_id(audio_id);
        state.mutable_loaded_sample()->set_stretch(1.0f);
        restore(processor, state);
        prepared = eventually(
            [&] {
                return applied_config(processor).audio_id() == audio_id
                    && !preparation_parts(processor).preparation_status().loading();
            },
            std::chrono::seconds(10));

        // One block with a note at its first sample. Key 60 is the root when the state names none,
        // and the peak shows that the sample is really heard within 512 samples, not merely marked
        // as applied.
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        juce::AudioBuffer<float> buffer(2, 512);
        processor.processBlock(buffer, midi);
        peak = buffer.getMagnitude(0, 512);
    }
    const auto output = ::testing::internal::GetCapturedStdout();
    std::filesystem::remove(cached_sample_path(audio_id));

    EXPECT_TRUE(prepared) << output;
    EXPECT_GT(peak, 0.1f);
    // A hit alone would not rule out that the service was tried as well, so the two messages of a
    // miss and a failed call must also be absent.
    EXPECT_NE(output.find("Cache HIT: sample restored-offline"), std::string::npos) << output;
    EXPECT_EQ(output.find("Cache MISS"), std::string::npos) << output;
    EXPECT_EQ(output.find("RPC failed"), std::string::npos) << output;
}
} // namespace
} // namespace vantrel::testing

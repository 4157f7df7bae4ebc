// Saving a loop's slices: the MIDI file read back by an independent reader (mido, in a
// child process), the WAV files against the engine's audio, the names made of the page's
// text, refused folders, and the folder remembered for the next processor.
#include "base/DataFolder.h"
#include "base/ThreadRole.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SaveFolder.h"
#include "plugin/SaveNames.h"
#include "plugin/SliceSaver.h"
#include "support/OfflineSettings.h"
#include "support/SynthHarness.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace vantrel::testing
{
namespace
{
namespace fs = std::filesystem;

// A folder of its own for each test, removed with everything in it.
struct TemporaryFolder
{
    TemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vantrel-saves-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(path))
            found.insert(entry.path().filename().string());
        return found;
    }
    fs::path path;
};

// A processor playing a loop of 44.1 kHz audio cut as the preparation cuts it, at a tempo.
struct LoopedProcessor
{
    LoopedProcessor(int length, double bpm, double slice_beats)
    {
        install_audio(processor, ramp_buffer(2, length, 0.25f), 44100);
        const ScopedThreadRole preparing(ThreadRole::preparation);
        auto& status = preparation_parts(processor).preparation_status();
        status.edit_applied([](SampleSettings& applied) { applied.loop = LoopSettings{100.0f, 1.0f}; });
        status.set_loop_loaded(true);
        status.set_stretched_bpm(bpm);
        playback_parts(processor).engine().reslice(bpm, slice_beats);
    }
    AudioPluginAudioProcessor processor{offline_settings()};
};

// Saves through the processor's saver and waits (bounded, a hang guard) for the result.
SliceSaveResult save_and_wait(AudioPluginAudioProcessor& processor, SaveKind kind, const std::string& name,
                              bool* on_saving_thread = nullptr)
{
    std::mutex mutex;
    std::condition_variable done;
    std::optional<SliceSaveResult> result;
    processor.slice_saver().save(kind, name, [&](const SliceSaveResult& saved) {
        const std::lock_guard lock(mutex);
        if (on_saving_thread != nullptr)
            *on_saving_thread = thread_has_role(ThreadRole::saving);
        result = saved;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return result.has_value(); }));
    return result.value_or(SliceSaveResult{});
}

// The MIDI file as Debian's mido reads it, run with fixed arguments and no shell.
nlohmann::json read_with_mido(const fs::path& file)
{
    static const char* script = R"(
import json, sys, mido
song = mido.MidiFile(sys.argv[1])
out = {"ticks": song.ticks_per_beat, "type": song.type, "tempos": [], "meters": [], "notes": [], "ends": []}
for track in song.tracks:
    now = 0
    started = {}
    for message in track:
        now += message.time
        if message.type == "set_tempo":
            out["tempos"].append([now, message.tempo])
        elif message.type == "time_signature":
            out["meters"].append([now, message.numerator, message.denominator])
        elif message.type == "note_on" and message.velocity > 0:
            started[message.note] = (now, message.velocity, message.channel)
        elif message.type in ("note_off", "note_on"):
            start, velocity, channel = started.pop(message.note)
            out["notes"].append([start, message.note, now - start, velocity, channel])
        elif message.type == "end_of_track":
            out["ends"].append(now)
print(json.dumps(out))
)";
    juce::ChildProcess reader;
    const juce::StringArray arguments{"/usr/bin/python3", "-c", script, juce::String(file.string())};
    EXPECT_TRUE(reader.start(arguments));
    const auto output = reader.readAllProcessOutput();
    EXPECT_TRUE(reader.waitForProcessToFinish(30000));
    EXPECT_EQ(reader.getExitCode(), 0u) << output;
    return nlohmann::json::parse(output.toStdString());
}

std::unique_ptr<juce::AudioFormatReader> wav_reader(const fs::path& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader>(
        wav.createReaderFor(new juce::FileInputStream(juce::File(file.string())), true));
}

// A loop of 9 slices at 93.5 BPM (the last one short) as MIDI: one note a slice, on its
// key, where the slice starts in the loop at that tempo, as long as the slice.
TEST(SliceSaving, TheMidiFileHoldsOneNotePerSliceWhereItPlays)
{
    const double bpm = 93.5;
    const int beat = static_cast<int>(44100 * 60 / bpm);
    const int length = 8 * beat + 3000;
    LoopedProcessor loop(length, bpm, 1.0);
    TemporaryFolder folder;
    ASSERT_EQ(loop.processor.slice_saver().choose_folder(folder.path), std::nullopt);

    const auto saved = save_and_wait(loop.processor, SaveKind::midi, "Break 93");
    ASSERT_EQ(saved.reason, "");
    EXPECT_EQ(saved.folder, folder.path);
    EXPECT_EQ(saved.files, std::vector<std::string>{"Break 93.mid"});
    EXPECT_EQ(folder.names(), std::set<std::string>{"Break 93.mid"});

    const auto engine_slices = playback_parts(loop.processor).engine().copy_playing_slices();
    ASSERT_TRUE(engine_slices.has_value());
    ASSERT_EQ(engine_slices->slices.size(), 9u);
    const auto song = read_with_mido(folder.path / "Break 93.mid");
    EXPECT_EQ(song.at("ticks"), 960);
    ASSERT_EQ(song.at("tempos").size(), 1u);
    EXPECT_EQ(song.at("tempos")[0][0], 0);
    EXPECT_NEAR(song.at("tempos")[0][1].get<double>(), 60e6 / bpm, 1.0);
    EXPECT_EQ(song.at("meters"), nlohmann::json::parse("[[0, 4, 4]]"));

    const auto ticks = [&](uint64_t samples) { return static_cast<double>(samples) / 44100 * bpm / 60 * 960; };
    const auto& notes = song.at("notes");
    ASSERT_EQ(notes.size(), engine_slices->slices.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& slice = engine_slices->slices[i];
        EXPECT_NEAR(notes[i][0].get<double>(), ticks(slice.start_sample), 1.0) << i;
        EXPECT_EQ(notes[i][1], slice.note) << i;
        EXPECT_EQ(notes[i][1], 60 + i) << i;
        EXPECT_NEAR(notes[i][2].get<double>(), ticks(slice.length), 1.0) << i;
        EXPECT_EQ(notes[i][3], 127) << i;
    }
    // One bar per bar of the loop: 8 beats and a bit make 3 bars.
    for (const auto& end : song.at("ends"))
        EXPECT_EQ(end, 3 * 4 * 960);
}

// The loop as it plays and each slice as its own file, the same audio the engine plays;
// the work runs on the saving thread.
TEST(SliceSaving, TheAudioFilesHoldTheEnginesAudio)
{
    const int beat = 22050;
    const int length = 6 * beat + 500;
    LoopedProcessor loop(length, 120, 1.0);
    TemporaryFolder folder;
    ASSERT_EQ(loop.processor.slice_saver().choose_folder(folder.path), std::nullopt);

    bool on_saving_thread = false;
    const auto saved = save_and_wait(loop.processor, SaveKind::audio, "Loop", &on_saving_thread);
    ASSERT_EQ(saved.reason, "");
    EXPECT_TRUE(on_saving_thread);
    const std::vector<std::string> expected = {"Loop.wav",
                                               "Loop - slice 01.wav",
                                               "Loop - slice 02.wav",
                                               "Loop - slice 03.wav",
                                               "Loop - slice 04.wav",
                                               "Loop - slice 05.wav",
                                               "Loop - slice 06.wav",
                                               "Loop - slice 07.wav"};
    EXPECT_EQ(saved.files, expected);
    EXPECT_EQ(folder.names(), std::set<std::string>(expected.begin(), expected.end()));

    const auto& engine = playback_parts(loop.processor).engine();
    const auto& audio = *engine.playing_audio();
    const auto whole = wav_reader(folder.path / "Loop.wav");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->lengthInSamples, length);
    EXPECT_EQ(whole->numChannels, 2u);
    EXPECT_EQ(whole->sampleRate, 44100);

    const auto slices = engine.copy_playing_slices();
    ASSERT_TRUE(slices.has_value());
    ASSERT_EQ(slices->slices.size(), 7u);
    for (size_t i = 0; i < slices->slices.size(); ++i)
    {
        const auto& slice = slices->slices[i];
        const auto reader = wav_reader(folder.path / expected[i + 1]);
        ASSERT_NE(reader, nullptr) << expected[i + 1];
        EXPECT_EQ(reader->lengthInSamples, static_cast<juce::int64>(slice.length)) << i;
        juce::AudioBuffer<float> first(2, 64);
        ASSERT_TRUE(reader->read(&first, 0, 64, 0, true, true));
        for (int channel = 0; channel < 2; ++channel)
            for (int s = 0; s < 64; ++s)
                ASSERT_EQ(first.getSample(channel, s),
                          audio.getSample(channel, static_cast<int>(slice.start_sample) + s))
                    << "slice " << i << " channel " << channel << " sample " << s;
    }
}

// The page's text becomes the start of a file name that stays in the chosen folder.
TEST(SliceSaving, NamesFromThePageStayPlainFileNames)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Funky Break 96", "Funky Break 96"},
        {"../../etc/passwd", "etc passwd"},
        {"..", "Vantrel loop"},
        {".hidden", "hidden"},
        {"a\\b/c", "a b c"},
        {"line\nbreak\ttab\x7f", "line break tab"},
        {std::string("nul\0inside", 10), "nul inside"},
        {"", "Vantrel loop"},
        {" . / . ", "Vantrel loop"},
        {"bad \xff\xfe bytes", "bad bytes"},
        {std::string(300, 'x'), std::string(max_name_bytes, 'x')},
        // Cut on a character's boundary: 60 two-byte characters keep 50.
        {[] {
             std::string text;
             for (int i = 0; i < 60; ++i)
                 text += "\xc3\xa9";
             return text;
         }(),
         [] {
             std::string text;
             for (int i = 0; i < 50; ++i)
                 text += "\xc3\xa9";
             return text;
         }()},
    };
    const fs::path folder = "/some/folder";
    for (const auto& [from_page, expected] : cases)
    {
        const auto stem = file_name_stem(from_page);
        EXPECT_EQ(stem, expected) << from_page;
        for (const auto& name :
             {loop_audio_file_name(stem), slice_audio_file_name(stem, 0), slices_midi_file_name(stem)})
        {
            EXPECT_EQ((folder / name).parent_path(), folder) << name;
            EXPECT_EQ(fs::path(name).filename().string(), name);
            EXPECT_NE(name.front(), '.');
        }
    }
    EXPECT_EQ(slice_audio_file_name("Loop", 0), "Loop - slice 01.wav");
    EXPECT_EQ(slice_audio_file_name("Loop", 99), "Loop - slice 100.wav");
}

// A save without a name (the editor's drag handles) takes the name the page gave last for
// the same sample; once another sample plays, a name of none.
TEST(SliceSaving, ANameGoesWithTheSampleItWasGivenFor)
{
    LoopedProcessor loop(4 * 22050, 120, 1.0);
    TemporaryFolder folder;
    auto& saver = loop.processor.slice_saver();
    ASSERT_EQ(saver.choose_folder(folder.path), std::nullopt);
    EXPECT_EQ(save_and_wait(loop.processor, SaveKind::midi, "").files, std::vector<std::string>{"Vantrel loop.mid"});
    EXPECT_EQ(save_and_wait(loop.processor, SaveKind::midi, "Groove").files, std::vector<std::string>{"Groove.mid"});
    EXPECT_EQ(save_and_wait(loop.processor, SaveKind::midi, "").files, std::vector<std::string>{"Groove.mid"});
    {
        const ScopedThreadRole preparing(ThreadRole::preparation);
        preparation_parts(loop.processor).preparation_status().edit_applied([](SampleSettings& applied) {
            applied.audio_id = "another-audio";
        });
    }
    EXPECT_EQ(save_and_wait(loop.processor, SaveKind::midi, "").files, std::vector<std::string>{"Vantrel loop.mid"});
}

// Saves beyond those that may wait are refused at once, so nothing waits for an answer
// that never comes.
TEST(SliceSaving, ASaveBeyondTheQueueIsRefusedAtOnce)
{
    AudioPluginAudioProcessor processor(offline_settings());
    auto& saver = processor.slice_saver();
    // Stopped, the saver takes saves but writes none of them.
    saver.stop();
    int answered = 0;
    std::string reason;
    for (size_t i = 0; i <= SliceSaver::max_queued; ++i)
        saver.save(SaveKind::midi, "Loop", [&](const SliceSaveResult& result) {
            ++answered;
            reason = result.reason;
        });
    EXPECT_EQ(answered, 1);
    EXPECT_NE(reason.find("waiting"), std::string::npos) << reason;
}

// A folder that cannot be written is refused with the reason, and nothing of the save
// is left in it: no file, no temporary.
TEST(SliceSaving, AnUnwritableFolderIsRefusedAndNothingIsLeft)
{
    LoopedProcessor loop(4 * 22050, 120, 1.0);
    auto& saver = loop.processor.slice_saver();
    TemporaryFolder parent;

    // A file where the folder should be, and a folder inside a file.
    const auto file = parent.path / "a file";
    std::ofstream(file) << "not a folder";
    EXPECT_NE(saver.choose_folder(file), std::nullopt);
    EXPECT_NE(saver.choose_folder(file / "inside"), std::nullopt);

    // A folder that was writable when chosen and is full by the time of the save: the
    // write stops part way (a file size limit binds root too).
    const auto full = parent.path / "full";
    fs::create_directory(full);
    ASSERT_EQ(saver.choose_folder(full), std::nullopt);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto refused = save_and_wait(loop.processor, SaveKind::audio, "Loop");
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_NE(refused.reason.find(full.string()), std::string::npos) << refused.reason;
    EXPECT_TRUE(refused.files.empty());
    EXPECT_TRUE(fs::is_empty(full)) << *fs::directory_iterator(full);

    // Without write permission (which root has anyway).
    if (geteuid() != 0)
    {
        const auto locked = parent.path / "locked";
        fs::create_directory(locked);
        ASSERT_EQ(saver.choose_folder(locked), std::nullopt);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        const auto denied = save_and_wait(loop.processor, SaveKind::midi, "Loop");
        EXPECT_NE(denied.reason.find(locked.string()), std::string::npos) << denied.reason;
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(locked));
    }
}

// Without a loop there is nothing to save, and the page is told why.
TEST(SliceSaving, WithoutALoopTheSaveIsRefused)
{
    AudioPluginAudioProcessor processor(offline_settings());
    TemporaryFolder folder;
    ASSERT_EQ(processor.slice_saver().choose_folder(folder.path), std::nullopt);
    for (const auto kind : {SaveKind::midi, SaveKind::audio})
    {
        const auto refused = save_and_wait(processor, kind, "Loop");
        EXPECT_NE(refused.reason, "");
        EXPECT_TRUE(refused.files.empty());
    }
    EXPECT_TRUE(folder.names().empty());
}

// The chosen folder is kept per user in the data folder, written whole, and a new
// processor saves there; before any choice the folder is under the user's home.
TEST(SliceSaving, TheChosenFolderOutlivesTheProcessor)
{
    // Other tests of this program chose folders of their own.
    fs::remove(save_folder_path());
    {
        AudioPluginAudioProcessor first(offline_settings());
        EXPECT_EQ(first.slice_saver().folder(), default_save_folder());
    }
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString();
    EXPECT_EQ(default_save_folder().string().rfind(home, 0), 0u) << default_save_folder();
    TemporaryFolder folder;
    {
        AudioPluginAudioProcessor first(offline_settings());
        ASSERT_EQ(first.slice_saver().choose_folder(folder.path), std::nullopt);
    }
    AudioPluginAudioProcessor second(offline_settings());
    EXPECT_EQ(second.slice_saver().folder(), folder.path);
    for (const auto& entry : fs::directory_iterator(data_folder()))
        EXPECT_FALSE(entry.path().filename().string().find(".tmp-") != std::string::npos) << entry.path();
    fs::remove(save_folder_path());
}
} // namespace
} // namespace vantrel::testing

// The editor's drag handles: each writes its files into the chosen folder first and only
// then starts an external drag of them, whole. A drag into a real host cannot be made
// under a virtual display, so the drag itself is what the handle would call, recorded.
#include "base/ThreadRole.h"
#include "editor/PluginEditor.h"
#include "editor/SliceDragHandle.h"
#include "support/OfflineSettings.h"
#include "support/SynthHarness.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <filesystem>

namespace juce
{
// The message loop's single step (juce_events, Linux).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace vantrel::testing
{
namespace
{
namespace fs = std::filesystem;

struct TemporaryFolder
{
    TemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vantrel-drags-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Runs the message loop until the condition holds; a generous bound guards a hang only.
template <typename Condition>
bool run_messages_until(Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < until)
        juce::dispatchNextMessageOnSystemQueue(true);
    return condition();
}

TEST(SliceDragHandle, DragsTheFilesItWroteWhole)
{
    AudioPluginAudioProcessor processor(offline_settings(), make_plugin_editor);
    const int length = 5 * 22050;
    install_audio(processor, ramp_buffer(2, length), 44100);
    {
        const ScopedThreadRole preparing(ThreadRole::preparation);
        auto& status = preparation_parts(processor).preparation_status();
        status.set_loop_loaded(true);
        status.set_stretched_bpm(120);
        playback_parts(processor).engine().reslice(120, 1);
    }
    TemporaryFolder folder;
    ASSERT_EQ(processor.slice_saver().choose_folder(folder.path), std::nullopt);
    // The page gave the sample's name with a save before.
    processor.slice_saver().save(SaveKind::midi, "Groove");

    AudioPluginAudioProcessorEditor editor(processor, std::nullopt);
    struct Case
    {
        SaveKind kind;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {SaveKind::midi, {"Groove.mid"}},
        {SaveKind::audio,
         {"Groove.wav", "Groove - slice 01.wav", "Groove - slice 02.wav", "Groove - slice 03.wav",
          "Groove - slice 04.wav", "Groove - slice 05.wav"}},
    };
    for (const auto& test : cases)
    {
        auto* handle = editor.drag_handle(test.kind);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(handle->isVisible());
        EXPECT_EQ(handle->getParentComponent(), &editor);
        std::vector<juce::StringArray> dragged;
        std::vector<juce::int64> lengths;
        handle->start_external_drag = [&](const juce::StringArray& files) {
            dragged.push_back(files);
            // Whole when the drag starts: each file reads back complete right now.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            for (const auto& file : files)
                if (test.kind == SaveKind::audio)
                {
                    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(file)));
                    lengths.push_back(reader != nullptr ? reader->lengthInSamples : -1);
                }
                else
                {
                    juce::MidiFile midi;
                    juce::FileInputStream in{juce::File(file)};
                    lengths.push_back(midi.readFrom(in) ? midi.getTrack(1)->getNumEvents() : -1);
                }
        };
        handle->press();
        ASSERT_TRUE(run_messages_until([&] { return !dragged.empty(); }));
        handle->release();
        ASSERT_EQ(dragged.size(), 1u);
        std::vector<std::string> expected;
        for (const auto& name : test.files)
            expected.push_back((folder.path / name).string());
        std::vector<std::string> paths;
        for (const auto& file : dragged[0])
            paths.push_back(file.toStdString());
        EXPECT_EQ(paths, expected);
        if (test.kind == SaveKind::audio)
        {
            EXPECT_EQ(lengths, (std::vector<juce::int64>{length, 22050, 22050, 22050, 22050, 22050}));
        }
        else
        {
            // The track's name, five notes on and off, its end.
            EXPECT_EQ(lengths, std::vector<juce::int64>{12});
        }
    }
}

// A press with nothing to save starts no drag and says why on the handle.
TEST(SliceDragHandle, WithoutALoopNoDragStarts)
{
    AudioPluginAudioProcessor processor(offline_settings(), make_plugin_editor);
    TemporaryFolder folder;
    ASSERT_EQ(processor.slice_saver().choose_folder(folder.path), std::nullopt);
    AudioPluginAudioProcessorEditor editor(processor, std::nullopt);
    auto* handle = editor.drag_handle(SaveKind::audio);
    ASSERT_NE(handle, nullptr);
    int drags = 0;
    handle->start_external_drag = [&](const juce::StringArray&) { ++drags; };
    handle->press();
    ASSERT_TRUE(run_messages_until([&] { return handle->getTooltip().isNotEmpty() && !handle->saving(); }));
    handle->release();
    EXPECT_EQ(drags, 0);
    EXPECT_TRUE(handle->getTooltip().contains("No loop")) << handle->getTooltip();
    EXPECT_TRUE(fs::is_empty(folder.path));
}
} // namespace
} // namespace vantrel::testing

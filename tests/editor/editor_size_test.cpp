#include "editor/PluginEditor.h"
#include "support/OfflineSettings.h"

#include <gtest/gtest.h>

namespace vantrel::testing
{
namespace
{
Rect rect(uint32_t width, uint32_t height)
{
    Rect size;
    size.set_width(width);
    size.set_height(height);
    return size;
}

std::pair<uint32_t, uint32_t> stored_size(AudioPluginAudioProcessor& processor)
{
    const auto size = processor.saved_editor_size().value_or(Rect());
    return {size.width(), size.height()};
}

// A host may create the editor long before it shows it: a restored state then has no
// page to reach, and must not need one.
TEST(EditorNotShownYet, RestoredStateIsNotPushed)
{
    AudioPluginAudioProcessor processor(offline_settings(), make_plugin_editor);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    ASSERT_NE(dynamic_cast<AudioPluginAudioProcessorEditor*>(processor.getActiveEditor()), nullptr);
    PluginConfig state;
    state.mutable_size()->set_width(900);
    state.mutable_size()->set_height(800);
    const auto bytes = state.SerializeAsString();
    ::testing::internal::CaptureStdout();
    processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("Failed"), std::string::npos) << output;
    EXPECT_EQ(stored_size(processor), (std::pair<uint32_t, uint32_t>(900, 800)));
    editor.reset();
}

TEST(EditorSize, SavedSizeIsUsedAsSavedAndKeptInTheState)
{
    const std::pair<std::optional<Rect>, std::pair<int, int>> cases[] = {
        {std::nullopt, {800, 700}},
        {rect(1000, 900), {1000, 900}},
        {rect(300, 200), {300, 200}}, // below the minimum, still as saved
    };
    for (const auto& [saved, expected] : cases)
    {
        AudioPluginAudioProcessor processor(offline_settings(), make_plugin_editor);
        AudioPluginAudioProcessorEditor editor(processor, saved);
        EXPECT_EQ(editor.getWidth(), expected.first);
        EXPECT_EQ(editor.getHeight(), expected.second);
        EXPECT_EQ(stored_size(processor), (std::pair<uint32_t, uint32_t>(expected.first, expected.second)));
        editor.setSize(640, 600);
        EXPECT_EQ(stored_size(processor), (std::pair<uint32_t, uint32_t>(640, 600)));
    }
}

TEST(EditorSize, RestoredSizeReachesTheNextEditor)
{
    AudioPluginAudioProcessor processor(offline_settings(), make_plugin_editor);
    PluginConfig state;
    *state.mutable_size() = rect(820, 610);
    const auto bytes = state.SerializeAsString();
    processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    EXPECT_EQ(editor->getWidth(), 820);
    EXPECT_EQ(editor->getHeight(), 610);
    processor.editorBeingDeleted(editor.get());
}

TEST(EditorLook, LatestEditorSetsTheDarkLookAndClosingRestoresTheDefault)
{
    AudioPluginAudioProcessor first_processor(offline_settings()), second_processor(offline_settings());
    const auto is_dark = [] {
        return dynamic_cast<DocumentWindowLnF*>(&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr;
    };
    auto first = std::make_unique<AudioPluginAudioProcessorEditor>(first_processor, std::nullopt);
    auto* first_look = &juce::LookAndFeel::getDefaultLookAndFeel();
    auto second = std::make_unique<AudioPluginAudioProcessorEditor>(second_processor, std::nullopt);
    EXPECT_TRUE(is_dark());
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), first_look);
    EXPECT_EQ(juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
              juce::LookAndFeel_V4().findColour(juce::ResizableWindow::backgroundColourId))
        << "the colour ids keep their stock values";
    first.reset();
    EXPECT_FALSE(is_dark());
    second.reset();
    EXPECT_FALSE(is_dark());
}
} // namespace
} // namespace vantrel::testing

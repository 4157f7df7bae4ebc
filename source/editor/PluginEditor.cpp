#include "editor/PluginEditor.h"

namespace vantrel
{
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor(
    AudioPluginAudioProcessor& processor, std::optional<Rect> size)
    : juce::AudioProcessorEditor(processor), processor_ref(processor)
{
    if (size.has_value())
        setSize(static_cast<int>(size->width()), static_cast<int>(size->height()));
    else
        setSize(800, 700);
}

void AudioPluginAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(background_colour);
}

void AudioPluginAudioProcessorEditor::handleNoteOn(int, int, float) {}

void AudioPluginAudioProcessorEditor::handleNoteOff(int, int, float) {}

void AudioPluginAudioProcessorEditor::send_config() {}
} // namespace vantrel

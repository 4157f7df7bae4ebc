#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace vantrel
{
inline const juce::Colour background_colour{0xFF1C1C1C};

// The plug-in window. For now it only paints the dark background; the page and its
// socket live here once they exist.
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    AudioPluginAudioProcessorEditor(AudioPluginAudioProcessor& processor,
                                    std::optional<Rect> size);

    void paint(juce::Graphics& g) override;

    // Notes played by the processor and state pushes, reported to the page once it
    // is connected; without a page they have nowhere to go.
    void handleNoteOn(int midiChannel, int midiNoteNumber, float velocity);
    void handleNoteOff(int midiChannel, int midiNoteNumber, float velocity);
    void send_config();

private:
    AudioPluginAudioProcessor& processor_ref;
};
} // namespace vantrel

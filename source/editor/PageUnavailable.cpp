/*
 * Builds and lays out the message panel: a centred white label on a plain background and, only
 * when a retry callback is given, a button that runs it.
 */
#include "editor/PageUnavailable.h"

#include "editor/DocumentWindowLnF.h"

namespace vantrel
{
PageUnavailable::PageUnavailable(const juce::String& message, std::function<void()> on_retry)
{
    text.setText(message, juce::dontSendNotification);
    text.setJustificationType(juce::Justification::centred);
    text.setColour(juce::Label::textColourId, juce::Colours::white);
    text.setFont(juce::Font(16.0f));
    addAndMakeVisible(text);
    if (on_retry)
    {
        retry.onClick = std::move(on_retry);
        retry.setWantsKeyboardFocus(true);
        addAndMakeVisible(retry);
    }
}

void PageUnavailable::paint(juce::Graphics& g)
{
    g.fillAll(background_colour);
}

void PageUnavailable::resized()
{
    auto area = getLocalBounds().reduced(24);
    // The lower half is cut off first and the button takes its top 40 pixels, so an area 400
    // pixels high leaves the label 200.
    const auto button_area = area.removeFromBottom(area.getHeight() / 2).removeFromTop(40);
    text.setBounds(area);
    retry.setBounds(button_area.withSizeKeepingCentre(120, 36));
}
} // namespace vantrel

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vantrel
{
// Shown in place of the page when it cannot be had: what went wrong in plain words and,
// when trying again can help, a Retry button.
class PageUnavailable : public juce::Component
{
public:
    PageUnavailable(const juce::String& message, std::function<void()> retry);

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::TextButton& retry_button() { return retry; }

private:
    juce::Label text;
    juce::TextButton retry{"Retry"};
};
} // namespace vantrel

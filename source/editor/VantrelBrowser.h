#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace vantrel
{
// The page view that fills the editor.
class VantrelBrowser : public juce::WebBrowserComponent
{
public:
    VantrelBrowser();

    // Called on the message thread when the page cannot be loaded; the browser then
    // shows nothing of its own.
    std::function<void(const juce::String& error)> on_load_failure;

private:
    bool pageLoadHadNetworkError(const juce::String& error) override;
};

// The browser's user agent: a desktop Chrome's, then "Vantrel/" and the version.
juce::String browser_user_agent();
} // namespace vantrel

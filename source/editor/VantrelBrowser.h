#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace vantrel
{
// The page view that fills the editor.
class VantrelBrowser : public juce::WebBrowserComponent
{
public:
    VantrelBrowser();
};

// The browser's user agent: a desktop Chrome's, then "Vantrel/" and the version.
juce::String browser_user_agent();
} // namespace vantrel

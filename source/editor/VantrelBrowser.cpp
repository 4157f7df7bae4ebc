/*
 * Sets up the WebView2 browser that shows the page, passing its data folder, user agent and
 * display options to the JUCE base class. A network error during a load goes to on_load_failure,
 * so that the owner can show a message of its own.
 */
#include "editor/VantrelBrowser.h"

#include "editor/DocumentWindowLnF.h"
#include "base/DataFolder.h"
#include "base/Version.h"

namespace vantrel
{
namespace
{
// Without a data folder the browser keeps its data where its engine chooses.
juce::File browser_data_folder()
{
    try
    {
        return juce::File((data_folder() / "ui").string());
    }
    catch (const std::exception&)
    {
        return {};
    }
}
} // namespace

juce::String browser_user_agent()
{
    return juce::String("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                        "Gecko) Chrome/106.0.0.0 Safari/537.36 Vantrel/")
        + plugin_version;
}

// JUCE by default leaves the page when the component is hidden; keeping it loaded preserves its
// state while the browser is out of sight.
VantrelBrowser::VantrelBrowser()
    : juce::WebBrowserComponent(Options()
                                    .withBackend(Options::Backend::webview2)
                                    .withKeepPageLoadedWhenBrowserIsHidden()
                                    .withUserAgent(browser_user_agent())
                                    .withWinWebView2Options(Options::WinWebView2()
                                                                .withUserDataFolder(browser_data_folder())
                                                                .withBuiltInErrorPageDisabled()
                                                                .withBackgroundColour(background_colour)
                                                                .withStatusBarDisabled()))
{}

bool VantrelBrowser::pageLoadHadNetworkError(const juce::String& error)
{
    if (on_load_failure)
        on_load_failure(error);
    // False tells JUCE not to put up its own error page.
    return false;
}
} // namespace vantrel

#include "editor/VantrelBrowser.h"

#include "editor/DocumentWindowLnF.h"
#include "plugin/DataFolder.h"
#include "plugin/Version.h"

namespace vantrel
{
juce::String browser_user_agent()
{
    return juce::String("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                        "Gecko) Chrome/106.0.0.0 Safari/537.36 Vantrel/")
           + plugin_version;
}

VantrelBrowser::VantrelBrowser()
    : juce::WebBrowserComponent(
          Options()
              .withBackend(Options::Backend::webview2)
              .withKeepPageLoadedWhenBrowserIsHidden()
              .withUserAgent(browser_user_agent())
              .withWinWebView2Options(Options::WinWebView2()
                                          .withUserDataFolder(juce::File((data_folder() / "ui").string()))
                                          .withBuiltInErrorPageDisabled()
                                          .withBackgroundColour(background_colour)
                                          .withStatusBarDisabled()))
{
}
} // namespace vantrel

#include "editor/PluginEditor.h"

#include "editor/PageAddress.h"
#include "editor/PageKey.h"
#include "base/Log.h"
#include "plugin/SettingLimits.h"

namespace vantrel
{
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor(AudioPluginAudioProcessor& owner,
                                                                 std::optional<Rect> size)
    : juce::AudioProcessorEditor(owner), page_key(make_page_key()), processor(owner)
{
    setResizable(true, true);
    juce::LookAndFeel::setDefaultLookAndFeel(&window_look_and_feel);
    size_constrainer.setMinimumSize(limits::editor_min_width, limits::editor_min_height);
    setConstrainer(&size_constrainer);
    if (size.has_value())
        setSize(static_cast<int>(size->width()), static_cast<int>(size->height()));
    else
        setSize(800, 700);
    processor.attach_editor(this);
    // The socket and the page wait until the window is on screen.
    startTimer(50);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    // First, so the processor never calls into a half-destroyed editor.
    processor.detach_editor(this);
    stopTimer();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    // Stops the server before the members it uses go away.
    ui_server_thread = {};
}

void AudioPluginAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(background_colour);
}

void AudioPluginAudioProcessorEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds(getLocalBounds());
    if (unavailable != nullptr)
        unavailable->setBounds(getLocalBounds());
    const std::scoped_lock lock(processor.config_mutex);
    auto* stored = processor.plugin_config.mutable_size();
    stored->set_width(static_cast<uint32_t>(getWidth()));
    stored->set_height(static_cast<uint32_t>(getHeight()));
}

void AudioPluginAudioProcessorEditor::timerCallback()
{
    if (isShowing())
    {
        stopTimer();
        start_ui();
    }
}

std::string AudioPluginAudioProcessorEditor::page_address()
{
    return vantrel::page_address(processor.service_settings.web_app_origin, ui_port.load(), processor.ui_state().dump(),
                                 host_code(processor.host_type))
        + "#key=" + page_key;
}

void AudioPluginAudioProcessorEditor::start_ui()
{
    if (ui_started)
        return;
    ui_started = true;
    stopTimer();
    if (!start_ui_server())
    {
        show_unavailable("Vantrel could not open the connection to its page.\n"
                         "Close and reopen this window to try again.",
                         false);
        return;
    }
    browser = std::make_unique<VantrelBrowser>();
    browser->on_load_failure = [this](const juce::String& error) {
        log_line("Failed to load UI: {}", error.toStdString());
        show_unavailable("Vantrel cannot reach its page at " + processor.service_settings.web_app_origin
                             + ".\nCheck that you are online and that the service is running, then retry.",
                         true);
    };
    browser->setBounds(getLocalBounds());
    addAndMakeVisible(*browser);
    browser->setBroughtToFrontOnMouseClick(true);
    load_page();
}

void AudioPluginAudioProcessorEditor::load_page()
{
    const auto address = page_address();
    // The key stays out of the log.
    log_line("Loading UI {}", address.substr(0, address.find('#')));
    browser->goToURL(address);
}

void AudioPluginAudioProcessorEditor::show_unavailable(const juce::String& message, bool can_retry)
{
    if (browser != nullptr)
        browser->setVisible(false);
    unavailable = std::make_unique<PageUnavailable>(
        message, can_retry ? std::function<void()>([this] { retry_page(); }) : std::function<void()>());
    unavailable->setBounds(getLocalBounds());
    addAndMakeVisible(*unavailable);
}

void AudioPluginAudioProcessorEditor::retry_page()
{
    if (browser == nullptr)
        return;
    // Deleted later: this may run from the button's own click.
    removeChildComponent(unavailable.get());
    juce::MessageManager::callAsync([gone = std::shared_ptr<PageUnavailable>(std::move(unavailable))] {});
    browser->setVisible(true);
    load_page();
}
} // namespace vantrel

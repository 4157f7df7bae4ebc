#include "editor/PluginEditor.h"

#include "base/Log.h"
#include "bridge/PageState.h"
#include "editor/PageAddress.h"
#include "editor/PageOrigin.h"

namespace vantrel
{
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor(AudioPluginAudioProcessor& processor,
                                                                 std::optional<Rect> size)
    : juce::AudioProcessorEditor(processor), owner(processor)
{
    setResizable(true, true);
    juce::LookAndFeel::setDefaultLookAndFeel(&window_look_and_feel);
    size_constrainer.setMinimumSize(limits::editor_min_width, limits::editor_min_height);
    setConstrainer(&size_constrainer);
    if (size.has_value())
        setSize(static_cast<int>(size->width()), static_cast<int>(size->height()));
    else
        setSize(800, 700);
    // The socket and the page wait until the window is on screen.
    startTimer(50);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    stopTimer();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    if (bridge_in_use)
        owner.page_bridge().stop();
}

juce::AudioProcessorEditor* make_plugin_editor(AudioPluginAudioProcessor& processor)
{
    return new AudioPluginAudioProcessorEditor(processor, processor.saved_editor_size());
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
    owner.remember_editor_size(static_cast<uint32_t>(getWidth()), static_cast<uint32_t>(getHeight()));
}

void AudioPluginAudioProcessorEditor::timerCallback()
{
    if (isShowing())
    {
        stopTimer();
        start_ui();
    }
}

bool AudioPluginAudioProcessorEditor::start_ui_server()
{
    if (!bridge_in_use)
    {
        bridge_in_use = true;
        return owner.page_bridge().start();
    }
    return owner.page_bridge().port() != 0;
}

std::string AudioPluginAudioProcessorEditor::page_address()
{
    const auto state = page_state_json(owner.page_state()).dump();
    return vantrel::page_address(owner.web_app_origin(), port(), state, host_code(owner.host()))
        + "#key=" + socket_key();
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
        show_unavailable("Vantrel cannot reach its page at " + owner.web_app_origin()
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
    // Checked before every load: the key goes only to a page this user serves or to https.
    if (const auto refusal = page_origin_refusal(owner.web_app_origin()))
    {
        log_line("Not loading UI: {}", *refusal);
        show_unavailable(*refusal, true);
        return;
    }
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

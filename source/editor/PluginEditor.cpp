/*
 * Runs the plug-in window: a browser page above a strip of two drag handles, with a message in the
 * page's place when it cannot be shown. The constructor starts a timer that polls until the window
 * is on screen; start_ui() then opens the socket, creates the browser and calls load_page(). The
 * socket comes first because page_address() puts its port and key into the address. A refused
 * origin or a failed load ends in show_unavailable(), whose retry leads through retry_page() back
 * to load_page().
 */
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
    // setSize() calls resized() at once, while there is neither a browser nor a message, hence the
    // null checks there.
    if (size.has_value())
        setSize(static_cast<int>(size->width()), static_cast<int>(size->height()));
    else
        setSize(800, 700);
    addAndMakeVisible(midi_handle);
    addAndMakeVisible(audio_handle);
    owner.slice_saver().set_folder_chooser([this] { choose_save_folder(); });
    // The socket and the page wait until the window is on screen.
    startTimer(50);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    stopTimer();
    // The callback captures this, so it is withdrawn before the window goes.
    owner.slice_saver().set_folder_chooser({});
    // The default points at a member of this window, so it is reset before that member is
    // destroyed.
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
    auto area = getLocalBounds();
    auto strip = area.removeFromBottom(handle_strip_height);
    // The half is worked out before the strip is cut, and the audio handle takes the rest: a width
    // of 801 gives 400 and 401.
    midi_handle.setBounds(strip.removeFromLeft(strip.getWidth() / 2));
    audio_handle.setBounds(strip);
    if (browser != nullptr)
        browser->setBounds(area);
    if (unavailable != nullptr)
        unavailable->setBounds(area);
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
        // Set before start() is tried, so the destructor calls stop() even after a failed start,
        // and later calls only report whether there is a port.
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
    // Set before the socket is tried, so a failed start is not repeated by this window; the
    // message asks for it to be reopened.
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
    addAndMakeVisible(*browser);
    // The browser missed the earlier layouts, so it gets its bounds here.
    resized();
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
    // An empty function stands for no retry. Assigning also destroys any earlier message.
    unavailable = std::make_unique<PageUnavailable>(
        message, can_retry ? std::function<void()>([this] { retry_page(); }) : std::function<void()>());
    addAndMakeVisible(*unavailable);
    resized();
}

void AudioPluginAudioProcessorEditor::choose_save_folder()
{
    const auto current = juce::File(juce::String(owner.slice_saver().folder().string()));
    // Held in a member because launchAsync() returns while the dialog is still open.
    folder_chooser = std::make_unique<juce::FileChooser>("Choose where saved slices go",
                                                         current.isDirectory() ? current : juce::File(), "", true);
    // The chooser ends with the editor, so its answer never outlives this.
    folder_chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [this](const juce::FileChooser& chooser) {
                                    const auto chosen = chooser.getResult();
                                    // A cancelled dialog gives an empty file, and the folder stays
                                    // as it was.
                                    if (chosen == juce::File())
                                        return;
                                    if (const auto refusal =
                                            owner.slice_saver().choose_folder(chosen.getFullPathName().toStdString()))
                                        log_line("Not saving into the chosen folder: {}", *refusal);
                                });
}

void AudioPluginAudioProcessorEditor::retry_page()
{
    // Without a socket no browser was made, so there is no page to load again.
    if (browser == nullptr)
        return;
    // Deleted later: this may run from the button's own click.
    removeChildComponent(unavailable.get());
    // The shared pointer makes the lambda copyable and keeps the message alive until the queued
    // call is done. The move leaves the member null, so page_unavailable() turns false.
    juce::MessageManager::callAsync([gone = std::shared_ptr<PageUnavailable>(std::move(unavailable))] {});
    // Shown before loading, since load_page() may refuse and hide it again.
    browser->setVisible(true);
    load_page();
}
} // namespace vantrel

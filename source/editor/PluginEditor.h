#pragma once

#include "editor/DocumentWindowLnF.h"
#include "editor/PageUnavailable.h"
#include "editor/SliceDragHandle.h"
#include "editor/VantrelBrowser.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantrel
{
// The plug-in window: the web page in a browser, talking to the plug-in through the
// processor's page bridge. The socket and the page start when the window is first
// shown (or start_ui() is called), so an editor that a host only creates to ask for its
// size opens nothing. Message thread only.
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    AudioPluginAudioProcessorEditor(AudioPluginAudioProcessor& processor, std::optional<Rect> size);
    ~AudioPluginAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Starts the page's socket if needed and waits (bounded) until it listens.
    bool start_ui_server();
    // Starts the socket if needed, then shows the page, or a message if there is no socket.
    void start_ui();
    // Loads the page again after it could not be reached.
    void retry_page();
    // True while a message stands in for a page that could not be had.
    bool page_unavailable() const { return unavailable != nullptr && unavailable->isVisible(); }

    // The page's address, with the socket key in its fragment.
    std::string page_address();
    std::uint16_t port() const { return owner.page_bridge().port(); }
    // The key a page must offer to open the socket.
    std::string socket_key() const { return owner.page_bridge().key(); }

    // The handle the slices of this kind are dragged from into the host.
    SliceDragHandle* drag_handle(SaveKind kind) { return kind == SaveKind::midi ? &midi_handle : &audio_handle; }
    // Opens the folder chooser for saved slices (the page asks for it); asynchronous.
    void choose_save_folder();

    static constexpr int handle_strip_height = 28;

private:
    void timerCallback() override;
    void show_unavailable(const juce::String& message, bool can_retry);
    void load_page();

    std::unique_ptr<VantrelBrowser> browser;
    std::unique_ptr<PageUnavailable> unavailable;
    juce::ComponentBoundsConstrainer size_constrainer;
    DocumentWindowLnF window_look_and_feel;
    // The processor, as the editor may see it.
    EditorHost& owner;
    SliceDragHandle midi_handle{owner.slice_saver(), SaveKind::midi};
    SliceDragHandle audio_handle{owner.slice_saver(), SaveKind::audio};
    std::unique_ptr<juce::FileChooser> folder_chooser;
    juce::TooltipWindow tooltips{this};
    bool ui_started = false;
    bool bridge_in_use = false;
};

// The processor's editor, at the size the project saved.
juce::AudioProcessorEditor* make_plugin_editor(AudioPluginAudioProcessor& processor);
} // namespace vantrel

#pragma once

#include "editor/DocumentWindowLnF.h"
#include "editor/NoteReports.h"
#include "editor/PageMessages.h"
#include "editor/PageUnavailable.h"
#include "editor/VantrelBrowser.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <nlohmann/json.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantrel
{
using UiServer = websocketpp::server<websocketpp::config::asio>;
using UiMessage = websocketpp::message_buffer::message<websocketpp::message_buffer::alloc::con_msg_manager>;

// The plug-in window: the web page in a browser, and the local socket it talks over.
// The socket and the page start when the window is first shown (or start_ui() is
// called), so an editor that a host only creates to ask for its size opens nothing.
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        public juce::MidiKeyboardState::Listener,
                                        public PageReplies,
                                        private juce::Timer
{
public:
    AudioPluginAudioProcessorEditor(AudioPluginAudioProcessor& processor, std::optional<Rect> size);
    ~AudioPluginAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Starts the socket server and waits (bounded) until it listens; true when it does.
    bool start_ui_server();
    // Starts the server if needed, then shows the page, or a message if there is no socket.
    void start_ui();
    // Loads the page again after it could not be reached.
    void retry_page();
    // True while a message stands in for a page that could not be had.
    bool page_unavailable() const { return unavailable != nullptr && unavailable->isVisible(); }

    void handleNoteOn(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;

    // Queues a message to the remembered page; it leaves from the socket thread.
    void send_message(const std::string& type, const nlohmann::json& payload);
    void send_config() override;
    void open_link(const std::string& url) override;

    // The page's address, with the socket key in its fragment.
    std::string page_address();
    std::uint16_t port() const { return ui_port.load(); }
    // The key a page must offer to open the socket.
    const std::string& socket_key() const { return page_key; }

    static constexpr auto listen_timeout = std::chrono::seconds(5);
    static constexpr int max_open_connections = 4;
    // A page that does not read: note reports stop first, then the connection closes.
    static constexpr size_t note_report_queue_limit = 256 * 1024;
    static constexpr size_t send_queue_limit = 1024 * 1024;

private:
    void timerCallback() override;
    void socket_handler(std::weak_ptr<void> hdl, std::shared_ptr<UiMessage> msg);
    void socket_open_handler(websocketpp::connection_hdl hdl);
    void socket_close_handler(websocketpp::connection_hdl hdl);
    bool handshake_allowed(websocketpp::connection_hdl hdl);
    void run_ui_server(std::stop_token stop);
    void listen_on_random_port(const std::stop_token& stop);
    void schedule_note_drain();
    void drain_note_reports();
    void remember(websocketpp::connection_hdl hdl);
    // On the socket thread: sends to the remembered page, within the queue limits.
    void send_now(const std::string& text, bool is_note_report);

    std::unique_ptr<VantrelBrowser> browser;
    void show_unavailable(const juce::String& message, bool can_retry);
    void load_page();

    std::unique_ptr<PageUnavailable> unavailable;
    UiServer ui_server;
    websocketpp::connection_hdl ui_connection; // socket thread only
    int open_connections = 0;                  // socket thread only
    const std::string page_key;
    NoteReports note_reports;
    std::unique_ptr<boost::asio::steady_timer> note_timer;
    std::jthread ui_server_thread;
    // Set once the event loop exists: sends before that have no page to reach.
    std::atomic<bool> event_loop_ready{false};
    std::atomic<std::uint16_t> ui_port{0};
    juce::ComponentBoundsConstrainer size_constrainer;
    DocumentWindowLnF window_look_and_feel;
    AudioPluginAudioProcessor& processor;
    bool ui_started = false;
};
} // namespace vantrel

#pragma once

#include "editor/DocumentWindowLnF.h"
#include "editor/NoteReports.h"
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

    void handleNoteOn(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber,
                      float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber,
                       float velocity) override;

    void send_message(const std::string& type, const nlohmann::json& payload);
    void send_config();

    std::string page_address();
    std::uint16_t port() const { return ui_port.load(); }

    static constexpr auto listen_timeout = std::chrono::seconds(5);

private:
    void timerCallback() override;
    void socket_handler(std::weak_ptr<void> hdl, std::shared_ptr<UiMessage> msg);
    void handle_page_message(const std::string& text);
    void socket_open_handler(websocketpp::connection_hdl hdl);
    void socket_close_handler(websocketpp::connection_hdl hdl);
    bool origin_allowed(websocketpp::connection_hdl hdl);
    void run_ui_server(std::stop_token stop);
    void listen_on_random_port(const std::stop_token& stop);
    void schedule_note_drain();
    void drain_note_reports();
    void remember(websocketpp::connection_hdl hdl);
    // Sends and absorbs a refusal: for senders with nobody above them to catch it.
    void send_quietly(const std::string& type, const nlohmann::json& payload);

    std::unique_ptr<VantrelBrowser> browser;
    std::unique_ptr<juce::Label> failure_message;
    UiServer ui_server;
    websocketpp::connection_hdl ui_connection;
    std::mutex ui_connection_mutex;
    NoteReports note_reports;
    std::unique_ptr<boost::asio::steady_timer> note_timer;
    std::jthread ui_server_thread;
    std::atomic<std::uint16_t> ui_port{0};
    juce::ComponentBoundsConstrainer size_constrainer;
    DocumentWindowLnF window_look_and_feel;
    AudioPluginAudioProcessor& processor;
    bool ui_started = false;
};
} // namespace vantrel

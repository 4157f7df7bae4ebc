#pragma once

#include "base/RoleThread.h"
#include "bridge/NoteReports.h"
#include "bridge/PageCommands.h"
#include "bridge/PageMessages.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace vantrel
{
using UiServer = websocketpp::server<websocketpp::config::asio>;
using UiMessage = websocketpp::message_buffer::message<websocketpp::message_buffer::alloc::con_msg_manager>;

// One run of the page's socket: a WebSocket server on a random loopback port that only
// the page holding its key (and coming from the allowed origin) may open. Everything it
// does runs on its own thread, the socket thread; other threads only post to it.
class PageSocket : private PageReplies
{
public:
    PageSocket(PageCommands& plugin, NoteReports& notes, std::string allowed_origin);
    // Stops the thread; nothing it posted runs afterwards.
    ~PageSocket() override;
    PageSocket(const PageSocket&) = delete;
    PageSocket& operator=(const PageSocket&) = delete;

    // Waits (bounded) until the socket listens; true when it does.
    bool wait_until_listening(std::chrono::milliseconds timeout) const;
    std::uint16_t port() const { return listening_port.load(); }
    const std::string& key() const { return page_key; }

    // Any thread: the page is sent the current state, from the socket thread.
    void send_state();
    // Any thread: sends a message text to the page, from the socket's thread.
    void send_text(std::string text);

    static constexpr int max_open_connections = 4; // counted from a passed handshake check
    // Connections still in their opening handshake, and how long one may take.
    static constexpr int max_pending_handshakes = 8;
    static constexpr long handshake_timeout_ms = 2000;
    // A page that does not read: note reports stop first, then the connection closes.
    static constexpr size_t note_report_queue_limit = 256 * 1024;
    static constexpr size_t send_queue_limit = 1024 * 1024;

private:
    void send_config() override;
    void open_link(const std::string& url) override;

    void run(std::stop_token stop);
    void listen_on_random_port(const std::stop_token& stop);
    void on_accepted(websocketpp::connection_hdl hdl);
    bool handshake_allowed(websocketpp::connection_hdl hdl);
    void on_open(websocketpp::connection_hdl hdl);
    void on_fail(websocketpp::connection_hdl hdl);
    void on_close(websocketpp::connection_hdl hdl);
    void on_message(websocketpp::connection_hdl hdl, const std::shared_ptr<UiMessage>& message);
    void schedule_note_drain();
    void drain_note_reports();
    // Sends to the remembered page, within the queue limits.
    void send_now(const std::string& text, bool is_note_report);

    PageCommands& plugin;
    NoteReports& notes;
    const std::string allowed_origin;
    const std::string page_key;
    UiServer server;
    using Connections = std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>>;
    websocketpp::connection_hdl remembered; // socket thread only
    Connections pending;                    // accepted, handshake not done; socket thread only
    Connections admitted;                   // passed the handshake check; socket thread only
    std::unique_ptr<boost::asio::steady_timer> note_timer;
    std::atomic<std::uint16_t> listening_port{0};
    RoleThread thread;
};
} // namespace vantrel

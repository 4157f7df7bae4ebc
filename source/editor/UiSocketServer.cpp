/*
 * Runs the page's WebSocket server on a thread of its own. start_ui_server() sets the handlers,
 * starts that thread and waits for a port; run_ui_server() binds a random loopback port and keeps
 * the event loop going until a stop is requested. Handshakes are admitted by key, origin and
 * connection count, and the connection that last opened or spoke is remembered as the one to send
 * to. Other threads send by queuing to the loop through send_message(), since send_now() belongs
 * to the socket thread.
 */
#include "editor/PluginEditor.h"
#include "base/ThreadRole.h"

#include "editor/PageKey.h"
#include "base/Log.h"

#include <chrono>
#include <random>

namespace vantrel
{
namespace
{
// One engine for every editor in the process.
std::uint16_t random_port()
{
    // Socket threads of several editors may draw at the same moment, and the engine's state must
    // not be advanced by two at once.
    static std::mutex engine_mutex;
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::uint16_t> ports(1024, 65535);
    const std::scoped_lock lock(engine_mutex);
    return ports(engine);
}

constexpr auto note_drain_interval = std::chrono::milliseconds(10);
} // namespace

bool AudioPluginAudioProcessorEditor::start_ui_server()
{
    // A second call finds the thread running, skips the setup and only waits for the port.
    if (!ui_server_thread.joinable())
    {
        ui_server.set_error_channels(websocketpp::log::elevel::all);
        ui_server.clear_access_channels(websocketpp::log::alevel::all);
        ui_server.init_asio();
        ui_server.set_message_handler([this](websocketpp::connection_hdl hdl, UiServer::message_ptr msg) {
            socket_handler(std::move(hdl), std::move(msg));
        });
        ui_server.set_open_handler([this](websocketpp::connection_hdl hdl) { socket_open_handler(hdl); });
        ui_server.set_close_handler([this](websocketpp::connection_hdl hdl) { socket_close_handler(hdl); });
        ui_server.set_validate_handler([this](websocketpp::connection_hdl hdl) { return handshake_allowed(hdl); });
        // Larger messages end their connection before they are buffered whole.
        ui_server.set_max_message_size(page_message_max_bytes);
        // The timer needs the io service that init_asio() created, and must exist before the
        // thread starts to schedule drains on it.
        note_timer = std::make_unique<boost::asio::steady_timer>(ui_server.get_io_service());
        // From here send_message() may post; work queued before run() starts waits in the io
        // service.
        event_loop_ready = true;
        ui_server_thread = std::jthread([this](std::stop_token stop) { run_ui_server(stop); });
    }
    // Bounded: a host's message thread must never freeze here.
    const auto until = std::chrono::steady_clock::now() + listen_timeout;
    // Port 0 means not listening yet. After a timeout the thread goes on trying, so a later call
    // can still return true.
    while (ui_port.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ui_port.load() != 0;
}

// Any local program can reach the port and claim any Origin; only the page that was
// given the key in its address can open the socket.
bool AudioPluginAudioProcessorEditor::handshake_allowed(websocketpp::connection_hdl hdl)
{
    const auto connection = ui_server.get_con_from_hdl(hdl);
    const bool key_offered = keys_match(page_key, key_in_request_target(connection->get_resource()));
    const bool origin_right = connection->get_request_header("Origin") == processor.service_settings.web_app_origin;
    if (!key_offered || !origin_right)
    {
        // When both are wrong, the log names the key.
        log_line("Refused a ui socket handshake: {}", key_offered ? "wrong origin" : "wrong key");
        connection->set_status(websocketpp::http::status_code::forbidden);
        return false;
    }
    // The count rises when a connection opens and falls when it closes, so a refused handshake
    // never enters it.
    if (open_connections >= max_open_connections)
    {
        log_line("Refused a ui socket handshake: {} connections open", open_connections);
        connection->set_status(websocketpp::http::status_code::service_unavailable);
        return false;
    }
    return true;
}

void AudioPluginAudioProcessorEditor::listen_on_random_port(const std::stop_token& stop)
{
    // There is no limit on attempts: a port already taken makes listen() throw, and the next round
    // draws another.
    while (!stop.stop_requested())
    {
        const auto candidate = random_port();
        log_line("Attempting to start websocket server on port {}", candidate);
        try
        {
            ui_server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), candidate));
            // Stored only after listen() has succeeded, so a port other than 0 means the socket is
            // listening.
            ui_port = candidate;
            return;
        }
        catch (const websocketpp::exception& error)
        {
            log_line("Failed to start websocket server on port: {} - {}", candidate, error.what());
        }
        catch (...)
        {
            log_line("Failed to start websocket server on port: {}", candidate);
        }
    }
}

void AudioPluginAudioProcessorEditor::run_ui_server(std::stop_token stop)
{
    take_thread_role(ThreadRole::socket);
    listen_on_random_port(stop);
    // Stopping the server makes run() return. If the stop came while a port was still being
    // sought, the callback runs right here, during its construction.
    const std::stop_callback stopping(stop, [this] {
        log_line("Stopping ui socket server");
        ui_server.stop();
    });
    while (!stop.stop_requested())
    {
        log_line("Accepting connections on port {}", ui_port.load());
        ui_port.notify_all();
        try
        {
            ui_server.start_accept();
        }
        catch (const std::exception&)
        {
            // Already accepting from an earlier round.
        }
        try
        {
            schedule_note_drain();
            ui_server.run();
        }
        catch (const std::exception& error)
        {
            log_line("Exception in ui socket server: {}", error.what());
        }
        catch (...)
        {
            log_line("Exception in ui socket server");
        }
        if (stop.stop_requested())
            break;
        // The loop ended without a stop: serve again on the same port, at a calm pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Once run() has returned, the io service must be restarted or the next run() would return
        // at once.
        ui_server.get_io_service().restart();
    }
}

void AudioPluginAudioProcessorEditor::remember(websocketpp::connection_hdl hdl)
{
    ui_connection = std::move(hdl);
}

void AudioPluginAudioProcessorEditor::socket_open_handler(websocketpp::connection_hdl hdl)
{
    ++open_connections;
    remember(std::move(hdl));
    // The config is queued, so it goes to whichever connection is remembered when send_now() runs.
    send_config();
}

void AudioPluginAudioProcessorEditor::socket_close_handler(websocketpp::connection_hdl hdl)
{
    --open_connections;
    // An older page going away leaves the live one remembered.
    const bool is_remembered = !hdl.owner_before(ui_connection) && !ui_connection.owner_before(hdl);
    // Weak handles have no ==; two of which neither orders before the other share an owner and so
    // are the same connection.
    if (is_remembered)
        remember({});
}

void AudioPluginAudioProcessorEditor::send_message(const std::string& type, const nlohmann::json& payload)
{
    // Only the socket thread touches connections; every other sender queues to it.
    if (!event_loop_ready)
        return;
    // Serialised on the caller's thread, so the payload need not outlive this call.
    auto text = nlohmann::json{{"type", type}, {"payload", payload}}.dump();
    boost::asio::post(ui_server.get_io_service(), [this, text = std::move(text)] { send_now(text, false); });
}

void AudioPluginAudioProcessorEditor::send_now(const std::string& text, bool is_note_report)
{
    VANTREL_EXPECT_THREAD(socket);
    websocketpp::lib::error_code error;
    // With an error code passed in, an expired or empty handle is reported instead of thrown, and
    // the text is dropped when no page is connected.
    const auto connection = ui_server.get_con_from_hdl(ui_connection, error);
    if (error || connection == nullptr)
        return;
    const size_t queued = connection->get_buffered_amount();
    // The new text counts too: with a limit of 1000 and 900 bytes queued, a text of 101 bytes
    // closes the connection.
    if (queued + text.size() > send_queue_limit)
    {
        log_line("Closing the ui socket: the page stopped reading ({} bytes queued)", queued);
        connection->close(websocketpp::close::status::policy_violation, "send queue full", error);
        // Forgotten at once, so that later texts are not offered to a connection that is closing.
        remember({});
        return;
    }
    // Note reports have a limit of their own; above it they are dropped without a log line and the
    // connection stays open.
    if (is_note_report && queued > note_report_queue_limit)
        return;
    if (const auto refused = connection->send(text, websocketpp::frame::opcode::text); refused && !is_note_report)
        log_line("Failed to send to the page: {}", refused.message());
}

void AudioPluginAudioProcessorEditor::schedule_note_drain()
{
    // The interval starts after the last drain has finished, so a drain taking 3 ms makes the
    // round about 13 ms.
    note_timer->expires_after(note_drain_interval);
    note_timer->async_wait([this](const boost::system::error_code& error) {
        // Setting a new expiry cancels a pending wait, which arrives here as an error and ends its
        // chain of drains.
        if (error)
            return;
        drain_note_reports();
        schedule_note_drain();
    });
}
} // namespace vantrel

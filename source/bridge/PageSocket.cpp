/*
 * Serves the page over a WebSocket on a loopback port, with one thread running the server's loop
 * and its handlers. A connection passes from on_accepted, which holds it as pending, through
 * handshake_allowed, which admits it, to on_open, which makes it the remembered one and sends it
 * the state and the onsets. Incoming messages go to handle_page_message, with this object as the
 * way to reply; outgoing texts pass through send_now to the remembered connection. The connection
 * sets and that handle have no lock, so send_state and send_text post their work to the loop.
 */
#include "bridge/PageSocket.h"

#include "base/Log.h"
#include "base/ThreadRole.h"
#include "bridge/PageKey.h"
#include "bridge/PageProtocol.h"
#include "bridge/WebLink.h"

#include <chrono>
#include <mutex>
#include <random>

namespace vantrel
{
namespace
{
// One engine for every socket in the process.
std::uint16_t random_port()
{
    static std::mutex engine_mutex;
    static std::mt19937 engine{std::random_device{}()};
    // Port 0 must stay out of the range: listening_port uses it to mean not listening yet.
    std::uniform_int_distribution<std::uint16_t> ports(1024, 65535);
    // Each socket draws on its own thread, and the engine cannot be shared without a lock.
    const std::scoped_lock lock(engine_mutex);
    return ports(engine);
}

constexpr auto note_drain_interval = std::chrono::milliseconds(10);
} // namespace

PageSocket::PageSocket(PageCommands& plugin, NoteReports& notes, std::string allowed_origin)
    : plugin(plugin), notes(notes), allowed_origin(std::move(allowed_origin)), page_key(make_page_key())
{
    server.set_error_channels(websocketpp::log::elevel::all);
    server.clear_access_channels(websocketpp::log::alevel::all);
    // Creates the loop that the note timer below is built on, so it has to come first.
    server.init_asio();
    server.set_message_handler([this](websocketpp::connection_hdl hdl, UiServer::message_ptr message) {
        on_message(std::move(hdl), message);
    });
    server.set_open_handler([this](websocketpp::connection_hdl hdl) { on_open(std::move(hdl)); });
    server.set_close_handler([this](websocketpp::connection_hdl hdl) { on_close(std::move(hdl)); });
    server.set_fail_handler([this](websocketpp::connection_hdl hdl) { on_fail(std::move(hdl)); });
    server.set_tcp_pre_init_handler([this](websocketpp::connection_hdl hdl) { on_accepted(std::move(hdl)); });
    // A handshake that does not finish in time gives its descriptor back.
    server.set_open_handshake_timeout(handshake_timeout_ms);
    server.set_validate_handler([this](websocketpp::connection_hdl hdl) { return handshake_allowed(std::move(hdl)); });
    // Larger messages end their connection before they are buffered whole.
    server.set_max_message_size(page_message_max_bytes);
    note_timer = std::make_unique<boost::asio::steady_timer>(server.get_io_service());
    // Started last: run uses the handlers, the limits and the timer set up above.
    thread.start(ThreadRole::socket, [this](std::stop_token stop) { run(std::move(stop)); });
}

PageSocket::~PageSocket()
{
    // The handlers hold this object, so the thread has to end before the members they use are
    // destroyed.
    thread.stop();
}

bool PageSocket::wait_until_listening(std::chrono::milliseconds timeout) const
{
    // Bounded: a host's message thread must never freeze here.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (listening_port.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Read once more, so a port stored during the last sleep still counts.
    return listening_port.load() != 0;
}

// Any local program can reach the port and claim any Origin; only the page that was
// given the key in its address can open the socket.
bool PageSocket::handshake_allowed(websocketpp::connection_hdl hdl)
{
    VANTREL_EXPECT_THREAD(socket);
    const auto connection = server.get_con_from_hdl(std::move(hdl));
    const bool key_offered = keys_match(page_key, key_in_request_target(connection->get_resource()));
    const bool origin_right = connection->get_request_header("Origin") == allowed_origin;
    if (!key_offered || !origin_right)
    {
        // When both are wrong, the log names the key.
        log_line("Refused a ui socket handshake: {}", key_offered ? "wrong origin" : "wrong key");
        connection->set_status(websocketpp::http::status_code::forbidden);
        return false;
    }
    // Counted here, not at open, so that a burst of valid handshakes cannot pass together.
    if (static_cast<int>(admitted.size()) >= max_open_connections)
    {
        log_line("Refused a ui socket handshake: {} connections open", admitted.size());
        connection->set_status(websocketpp::http::status_code::service_unavailable);
        return false;
    }
    // The place is held until on_close or on_fail gives it back. With four held, a fifth valid
    // handshake is answered with service_unavailable.
    admitted.insert(connection->get_handle());
    return true;
}

// A local program could open connections and never finish their handshakes; beyond a few
// at once, new ones are closed as they come.
void PageSocket::on_accepted(websocketpp::connection_hdl hdl)
{
    VANTREL_EXPECT_THREAD(socket);
    if (static_cast<int>(pending.size()) < max_pending_handshakes)
    {
        pending.insert(std::move(hdl));
        return;
    }
    websocketpp::lib::error_code error;
    // This overload reports a vanished connection through error instead of throwing.
    const auto connection = server.get_con_from_hdl(hdl, error);
    if (error || connection == nullptr)
        return;
    boost::system::error_code ignored;
    // The handle was not put into pending, so a later erase for it finds nothing and does no harm.
    connection->get_raw_socket().close(ignored);
}

void PageSocket::listen_on_random_port(const std::stop_token& stop)
{
    while (!stop.stop_requested())
    {
        const auto candidate = random_port();
        log_line("Attempting to start websocket server on port {}", candidate);
        try
        {
            server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), candidate));
            // Stored only once listen has succeeded, as this is what ends wait_until_listening. A
            // failed port throws and the loop draws another.
            listening_port = candidate;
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

void PageSocket::run(std::stop_token stop)
{
    listen_on_random_port(stop);
    // Runs on the thread that requests the stop, or right here if the stop came first. Stopping
    // the server makes server.run below return.
    const std::stop_callback stopping(stop, [this] {
        log_line("Stopping ui socket server");
        server.stop();
    });
    while (!stop.stop_requested())
    {
        log_line("Accepting connections on port {}", listening_port.load());
        try
        {
            server.start_accept();
        }
        catch (const std::exception&)
        {
            // Already accepting from an earlier round.
        }
        try
        {
            // Armed anew each round, because an exception thrown while draining skips the
            // re-arming and ends the chain. A wait still pending from an earlier round is
            // cancelled, and its handler returns on the error.
            schedule_note_drain();
            server.run();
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
        // A stopped loop would return from run at once without this. A stop that came just before
        // is not lost, since the loop condition still sees its token.
        server.get_io_service().restart();
    }
}

void PageSocket::on_open(websocketpp::connection_hdl hdl)
{
    pending.erase(hdl);
    // Set before anything is sent, since send_now writes to the remembered connection. The newest
    // page to open takes over from an older one.
    remembered = std::move(hdl);
    send_config();
    // The onsets went out once, perhaps before this page was there.
    try
    {
        if (const auto onsets = plugin.page_onsets())
            send_now(onsets_message(*onsets), false);
    }
    catch (const std::exception& error)
    {
        log_line("Failed to send the onsets to the page: {}", error.what());
    }
}

void PageSocket::on_fail(websocketpp::connection_hdl hdl)
{
    pending.erase(hdl);
    // A connection can pass the handshake check and still fail before it opens, so its place is
    // given back here too.
    admitted.erase(hdl);
}

void PageSocket::on_close(websocketpp::connection_hdl hdl)
{
    pending.erase(hdl);
    admitted.erase(hdl);
    // An older page going away leaves the live one remembered.
    const bool is_remembered = !hdl.owner_before(remembered) && !remembered.owner_before(hdl);
    // Handles are weak pointers and have no equality operator; when neither orders before the
    // other, both belong to the same connection.
    if (is_remembered)
    {
        remembered.reset();
        plugin.page_left();
    }
}

void PageSocket::on_message(websocketpp::connection_hdl hdl, const std::shared_ptr<UiMessage>& message)
{
    // Whichever page spoke last gets the replies and all later sends.
    remembered = std::move(hdl);
    // A malformed message is dropped; the page stays connected and is served on.
    try
    {
        handle_page_message(plugin, *this, message->get_payload());
    }
    catch (const std::exception& error)
    {
        log_line("Exception in ui socket server: {}", error.what());
    }
}

void PageSocket::send_state()
{
    // The state is read when the posted call runs, not when send_state is called.
    boost::asio::post(server.get_io_service(), [this] { send_config(); });
}

void PageSocket::send_text(std::string text)
{
    // The lambda owns the text, as the caller's copy may be gone by the time it runs. An exception
    // leaving it would break off server.run, so it is caught inside.
    boost::asio::post(server.get_io_service(), [this, text = std::move(text)] {
        try
        {
            send_now(text, false);
        }
        catch (const std::exception& error)
        {
            log_line("Failed to send to the page: {}", error.what());
        }
    });
}

void PageSocket::send_config()
{
    VANTREL_EXPECT_THREAD(socket);
    // Nothing above a posted call could catch a refused send.
    try
    {
        send_now(state_message(plugin.page_state()), false);
    }
    catch (const std::exception& error)
    {
        log_line("Failed to send config to the page: {}", error.what());
    }
}

void PageSocket::open_link(const std::string& url)
{
    open_web_link(url);
}

void PageSocket::send_now(const std::string& text, bool is_note_report)
{
    VANTREL_EXPECT_THREAD(socket);
    websocketpp::lib::error_code error;
    // With no page remembered, or one already gone, the text is dropped silently.
    const auto connection = server.get_con_from_hdl(remembered, error);
    if (error || connection == nullptr)
        return;
    const size_t queued = connection->get_buffered_amount();
    // The new text counts too: with 1,000,000 bytes queued, a text of 60,000 passes the limit of
    // 1,048,576 and closes the connection.
    if (queued + text.size() > send_queue_limit)
    {
        log_line("Closing the ui socket: the page stopped reading ({} bytes queued)", queued);
        connection->close(websocketpp::close::status::policy_violation, "send queue full", error);
        // Forgotten at once, so later sends stop at the lookup above instead of closing again.
        remembered.reset();
        return;
    }
    // With 300,000 bytes queued, a note report is dropped while a short state message still goes
    // out.
    if (is_note_report && queued > note_report_queue_limit)
        return;
    if (const auto refused = connection->send(text, websocketpp::frame::opcode::text); refused && !is_note_report)
        log_line("Failed to send to the page: {}", refused.message());
}

void PageSocket::schedule_note_drain()
{
    note_timer->expires_after(note_drain_interval);
    // The timer fires once per wait, so each drain arms the next, and the interval counts from the
    // end of the drain.
    note_timer->async_wait([this](const boost::system::error_code& error) {
        if (error)
            return;
        drain_note_reports();
        schedule_note_drain();
    });
}

void PageSocket::drain_note_reports()
{
    // Reports are taken out even when no page is there to get them, so a page that opens later is
    // not sent old notes.
    while (const auto report = notes.pop())
        send_now(note_report_message(*report), true);
}
} // namespace vantrel

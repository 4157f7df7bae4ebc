#include "editor/PluginEditor.h"

#include "plugin/Log.h"

#include <chrono>
#include <random>

namespace vantrel
{
namespace
{
// One engine for every editor in the process.
std::uint16_t random_port()
{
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
        ui_server.set_validate_handler([this](websocketpp::connection_hdl hdl) { return origin_allowed(hdl); });
        note_timer = std::make_unique<boost::asio::steady_timer>(ui_server.get_io_service());
        ui_server_thread = std::jthread([this](std::stop_token stop) { run_ui_server(stop); });
    }
    // Bounded: a host's message thread must never freeze here.
    const auto until = std::chrono::steady_clock::now() + listen_timeout;
    while (ui_port.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ui_port.load() != 0;
}

bool AudioPluginAudioProcessorEditor::origin_allowed(websocketpp::connection_hdl hdl)
{
    const auto connection = ui_server.get_con_from_hdl(hdl);
    return connection->get_request_header("Origin") == processor.service_settings.web_app_origin;
}

void AudioPluginAudioProcessorEditor::listen_on_random_port(const std::stop_token& stop)
{
    while (!stop.stop_requested())
    {
        const auto candidate = random_port();
        log_line("Attempting to start websocket server on port {}", candidate);
        try
        {
            ui_server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), candidate));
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
    listen_on_random_port(stop);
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
        ui_server.get_io_service().restart();
    }
}

void AudioPluginAudioProcessorEditor::remember(websocketpp::connection_hdl hdl)
{
    const std::scoped_lock lock(ui_connection_mutex);
    ui_connection = std::move(hdl);
}

void AudioPluginAudioProcessorEditor::socket_open_handler(websocketpp::connection_hdl hdl)
{
    remember(std::move(hdl));
    send_config();
}

void AudioPluginAudioProcessorEditor::socket_close_handler(websocketpp::connection_hdl)
{
    remember({});
}

void AudioPluginAudioProcessorEditor::send_message(const std::string& type, const nlohmann::json& payload)
{
    const nlohmann::json message = {{"type", type}, {"payload", payload}};
    std::shared_ptr<void> connection;
    {
        const std::scoped_lock lock(ui_connection_mutex);
        connection = ui_connection.lock();
    }
    if (connection == nullptr)
        return;
    websocketpp::lib::error_code error;
    ui_server.send(connection, message.dump(), websocketpp::frame::opcode::text, error);
    if (error)
        throw websocketpp::exception(error);
}

void AudioPluginAudioProcessorEditor::send_quietly(const std::string& type, const nlohmann::json& payload)
{
    try
    {
        send_message(type, payload);
    }
    catch (const std::exception& error)
    {
        log_line("Failed to send {} to the page: {}", type, error.what());
    }
}

void AudioPluginAudioProcessorEditor::schedule_note_drain()
{
    note_timer->expires_after(note_drain_interval);
    note_timer->async_wait([this](const boost::system::error_code& error) {
        if (error)
            return;
        drain_note_reports();
        schedule_note_drain();
    });
}
} // namespace vantrel

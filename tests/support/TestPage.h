#pragma once

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing
{
// A page's side of the UI socket: a real WebSocket client on loopback.
class TestPage
{
public:
    using Client = websocketpp::client<websocketpp::config::asio_client>;

    // Connects to the request target (such as "/?key=...") with the given Origin header;
    // opened() tells whether the server accepted.
    TestPage(int port, const std::string& origin, const std::string& target = "/");
    ~TestPage();

    bool opened();
    // The HTTP status of a refused handshake (0 while none).
    int refusal_status();
    // True once the connection has ended, waiting up to the limit.
    bool closed(std::chrono::milliseconds limit = std::chrono::seconds(5));
    void send(const std::string& text);
    std::vector<std::string> received();
    // Waits until a received message satisfies the predicate; returns it or "".
    std::string wait_for(const std::function<bool(const std::string&)>& wanted,
                         std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The first message of a type after index from, or "".
    std::string wait_for_type(const std::string& type, size_t from = 0,
                              std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    Client client;
    websocketpp::connection_hdl connection;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    enum class State
    {
        connecting,
        open,
        failed,
        closed
    } state = State::connecting;
    int refused_with = 0;
    std::thread runner;
};
} // namespace vantrel::testing

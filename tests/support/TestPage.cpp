/*
 * Runs a WebSocket client on its own thread and lets a test wait for what happens there. The
 * handlers record the connection's state and messages under one mutex and notify one condition
 * variable, on which the waiting methods sleep. The constructor returns before the handshake is
 * done, so a test calls opened() before it sends.
 */
#include "support/TestPage.h"

namespace vantrel::testing
{
TestPage::TestPage(int port, const std::string& origin, const std::string& target)
{
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    client.set_open_handler([this](websocketpp::connection_hdl) {
        const std::scoped_lock lock(mutex);
        state = State::open;
        changed.notify_all();
    });
    client.set_fail_handler([this](websocketpp::connection_hdl hdl) {
        websocketpp::lib::error_code ignored;
        const auto con = client.get_con_from_hdl(hdl, ignored);
        const std::scoped_lock lock(mutex);
        // Stored under the same lock as the state, so whoever sees failed also sees the status. It
        // stays 0 if the connection cannot be looked up.
        refused_with = con ? static_cast<int>(con->get_response_code()) : 0;
        state = State::failed;
        changed.notify_all();
    });
    client.set_close_handler([this](websocketpp::connection_hdl) {
        const std::scoped_lock lock(mutex);
        state = State::closed;
        changed.notify_all();
    });
    client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
        const std::scoped_lock lock(mutex);
        messages.push_back(message->get_payload());
        changed.notify_all();
    });
    websocketpp::lib::error_code error;
    auto con = client.get_connection("ws://127.0.0.1:" + std::to_string(port) + target, error);
    if (error)
        throw std::runtime_error("bad test page address: " + error.message());
    // The header must be in place before connect, because it goes out with the handshake request.
    con->replace_header("Origin", origin);
    connection = con->get_handle();
    client.connect(con);
    runner = std::thread([this] { client.run(); });
}

TestPage::~TestPage()
{
    // The connection belongs to the client's thread, which may be closing it already
    // (the plug-in went first): the close is made there too.
    if (opened())
    {
        client.get_io_service().post([this] {
            websocketpp::lib::error_code ignored;
            client.close(connection, websocketpp::close::status::going_away, "", ignored);
        });
        // The client keeps running until the close handshake ends or five seconds pass; stopping
        // it at once could cut the handshake short.
        closed(std::chrono::seconds(5));
    }
    client.stop();
    runner.join();
}

// Waits for the handshake to be decided, for five seconds at most. The answer is about now: a
// connection that opened and has since closed gives false.
bool TestPage::opened()
{
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return state != State::connecting; });
    return state == State::open;
}

int TestPage::refusal_status()
{
    // Called for its wait alone, and before the lock, since it takes the same mutex.
    opened();
    const std::scoped_lock lock(mutex);
    return refused_with;
}

bool TestPage::closed(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return state == State::closed || state == State::failed; });
}

void TestPage::send(const std::string& text)
{
    client.send(connection, text, websocketpp::frame::opcode::text);
}

std::vector<std::string> TestPage::received()
{
    const std::scoped_lock lock(mutex);
    return messages;
}

std::string TestPage::wait_for(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    std::string found;
    // Messages already received count too, as the predicate runs before the first wait. It runs
    // with the mutex held, so wanted must not call this page's methods.
    changed.wait_for(lock, limit, [&] {
        for (const auto& message : messages)
            if (wanted(message))
            {
                found = message;
                return true;
            }
        return false;
    });
    return found;
}

std::string TestPage::wait_for_type(const std::string& type, size_t from, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    std::string found;
    // This is a plain text match, so a message with a space after the colon is not found.
    const auto marker = "\"type\":\"" + type + "\"";
    changed.wait_for(lock, limit, [&] {
        // Index from itself is included. Messages are only appended, so received().size() taken
        // before an action can be passed here to skip the older ones.
        for (size_t i = from; i < messages.size(); ++i)
            if (messages[i].find(marker) != std::string::npos)
            {
                found = messages[i];
                return true;
            }
        return false;
    });
    return found;
}
} // namespace vantrel::testing

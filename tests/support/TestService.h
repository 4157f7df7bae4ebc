#pragma once

#include "AudioService.grpc.pb.h"
#include "AuthService.grpc.pb.h"
#include "UserService.grpc.pb.h"
#include "support/TestCertificates.h"

#include <grpcpp/server.h>

#include <chrono>
#include <deque>
#include <memory>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace vantrel::testing
{
// What the in-process service saw of one call.
struct ReceivedCall
{
    std::string method;        // "refresh", "get_audio", "report_sample_play", "order"
    std::string authorization; // "" when the call carried none
    bool had_authorization = false;
    std::string argument; // refresh token, audio id, sample id or the joined audio ids
    std::chrono::steady_clock::time_point at;
};

// The online service on loopback, over TLS, answering from a script.
class TestService
{
public:
    // Listens on localhost, on the given port or any free one.
    explicit TestService(const ServerIdentity& identity, int fixed_port = 0);
    ~TestService();

    std::string endpoint() const { return "localhost:" + std::to_string(port); }

    // Statuses the next calls of a method answer with, in order; OK once used up.
    void script(const std::string& method, std::deque<grpc::Status> statuses);
    // The URL get_audio answers with; "{id}" in it stands for the requested audio id.
    void set_audio_url(std::string url);
    void set_refreshed_tokens(std::string access, std::string refresh);
    void set_cache_order(std::vector<std::string> ordered_ids);
    // From now on, calls other than refresh carrying another access token are answered
    // UNAUTHENTICATED, as a real service does.
    void require_access_token(std::string token);
    // Refreshes take this long to answer.
    void set_refresh_delay(std::chrono::milliseconds delay);
    // Calls carrying this token as their bearer, and refreshes of it, are answered
    // UNAUTHENTICATED, as a real service answers tokens of a session that ended.
    void refuse_token(std::string token);

    std::vector<ReceivedCall> calls() const;
    int count(const std::string& method) const;

    struct State;

private:
    std::shared_ptr<State> state;
    std::vector<std::unique_ptr<grpc::Service>> services;
    std::unique_ptr<grpc::Server> server;
    int port = 0;
};

// A TCP server on 127.0.0.1 that accepts connections and never says a word.
class SilentServer
{
public:
    SilentServer();
    ~SilentServer();
    int port() const { return listening_port; }
    int accepted() const;

private:
    int listener = -1;
    int listening_port = 0;
    std::vector<int> connections;
    mutable std::mutex mutex;
    std::jthread acceptor;
};
} // namespace vantrel::testing

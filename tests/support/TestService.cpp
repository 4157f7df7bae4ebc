/*
 * Hosts the auth, audio and user services in one gRPC server, plus a bare TCP server that accepts
 * and stays silent. The three handlers share one State: each passes its call to record, which logs
 * it and picks the status, then fills in whatever response it has. Tests change that State through
 * the setters while the server runs, so both sides take its mutex.
 */
#include "support/TestService.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace vantrel::testing
{
namespace mv = org::mivo::vantrel;

// Held by shared_ptr in the service object and in each handler. gRPC may run handlers on several
// threads at once, so the fields are used under the mutex.
struct TestService::State
{
    mutable std::mutex mutex;
    std::map<std::string, std::deque<grpc::Status>> scripts;
    std::vector<ReceivedCall> calls;
    std::string audio_url;
    mv::Tokens refreshed;
    std::vector<std::string> cache_order;
    std::optional<std::string> required_access;
    std::set<std::string> refused;
    std::chrono::milliseconds refresh_delay{0};

    // Logs the call before judging it, so refused calls show up in calls() as well. The required
    // access token is checked first, then the refused tokens, then the script; a call turned away
    // by a token check leaves the script untouched for the next one.
    grpc::Status record(grpc::ServerContext* context, const std::string& method, const std::string& argument)
    {
        ReceivedCall call{method, "", false, argument, std::chrono::steady_clock::now()};
        const auto& metadata = context->client_metadata();
        if (const auto it = metadata.find("authorization"); it != metadata.end())
        {
            call.had_authorization = true;
            // Metadata values are not null-terminated, so the length is passed along.
            call.authorization.assign(it->second.data(), it->second.size());
        }
        const std::scoped_lock lock(mutex);
        calls.push_back(call);
        if (method != "refresh" && required_access && call.authorization != "Bearer " + *required_access)
            return {grpc::StatusCode::UNAUTHENTICATED, "access token refused"};
        // A refresh is judged by the token in its request, other calls by their bearer token.
        // "Bearer " is 7 characters long, so "Bearer abc" is looked up as "abc"; the prefix test
        // comes first, which keeps substr within range.
        const bool refused_token = method == "refresh"
            ? refused.contains(argument)
            : call.authorization.starts_with("Bearer ") && refused.contains(call.authorization.substr(7));
        if (refused_token)
            return {grpc::StatusCode::UNAUTHENTICATED, "token refused"};
        // A method with no script gets an empty queue here and so answers OK. With two statuses
        // scripted, the first two calls to get this far receive them and the third gets OK.
        auto& script = scripts[method];
        if (script.empty())
            return grpc::Status::OK;
        auto status = script.front();
        script.pop_front();
        return status;
    }
};

namespace
{
class Auth final : public mv::AuthService::Service
{
public:
    explicit Auth(std::shared_ptr<TestService::State> s) : state(std::move(s)) {}
    grpc::Status refresh(grpc::ServerContext* context, const mv::RefreshTokensRequest* request,
                         mv::Tokens* response) override
    {
        auto status = state->record(context, "refresh", request->refresh_token());
        std::chrono::milliseconds delay;
        {
            const std::scoped_lock lock(state->mutex);
            delay = state->refresh_delay;
        }
        // Sleeps without the lock, so other calls are still answered and the test can already see
        // this refresh in calls(). The tokens are read afterwards, so a change made during the
        // delay is what the client receives.
        std::this_thread::sleep_for(delay);
        const std::scoped_lock lock(state->mutex);
        *response = state->refreshed;
        // The response is filled in even when the status is an error; gRPC then sends the status
        // without the message.
        return status;
    }
    std::shared_ptr<TestService::State> state;
};

class Audio final : public mv::AudioService::Service
{
public:
    explicit Audio(std::shared_ptr<TestService::State> s) : state(std::move(s)) {}
    grpc::Status get_audio(grpc::ServerContext* context, const mv::GetAudioRequest* request,
                           mv::AudioData* response) override
    {
        auto status = state->record(context, "get_audio", request->audio_id());
        const std::scoped_lock lock(state->mutex);
        // Works on a copy, so the template keeps its placeholder for later calls. For audio id
        // "a1", "/files/{id}.flac" becomes "/files/a1.flac"; only the first placeholder is
        // replaced.
        std::string url = state->audio_url;
        if (const auto at = url.find("{id}"); at != std::string::npos)
            url.replace(at, 4, request->audio_id());
        response->set_url(url);
        return status;
    }
    std::shared_ptr<TestService::State> state;
};

class User final : public mv::UserService::Service
{
public:
    explicit User(std::shared_ptr<TestService::State> s) : state(std::move(s)) {}
    grpc::Status report_sample_play(grpc::ServerContext* context, const mv::SamplePlayRequest* request,
                                    google::protobuf::Empty*) override
    {
        return state->record(context, "report_sample_play", std::to_string(request->sample_id()));
    }
    grpc::Status order_recently_played_samples(grpc::ServerContext* context, const mv::OrderCacheRequest* request,
                                               mv::OrderCacheResponse* response) override
    {
        // Ids "a" and "b" are logged as "a,b". The answer is the order set by the test, whatever
        // ids were asked for.
        std::string ids;
        for (const auto& id : request->audio_ids())
            ids += (ids.empty() ? "" : ",") + id;
        // Scripts and counts for this call use the key "order", not the name of the RPC.
        auto status = state->record(context, "order", ids);
        const std::scoped_lock lock(state->mutex);
        for (const auto& id : state->cache_order)
            response->add_ordered_audio_ids(id);
        return status;
    }
    std::shared_ptr<TestService::State> state;
};
} // namespace

TestService::TestService(const ServerIdentity& identity, int fixed_port) : state(std::make_shared<State>())
{
    grpc::SslServerCredentialsOptions options;
    // gRPC expects the private key first and the certificate second.
    options.pem_key_cert_pairs.push_back({identity.private_key_pem, identity.certificate_pem});
    services.push_back(std::make_unique<Auth>(state));
    services.push_back(std::make_unique<Audio>(state));
    services.push_back(std::make_unique<User>(state));

    grpc::ServerBuilder builder;
    // The port is filled in by BuildAndStart, not here. With fixed_port 0 it becomes the free port
    // that was chosen, and it stays 0 if binding fails.
    builder.AddListeningPort("localhost:" + std::to_string(fixed_port), grpc::SslServerCredentials(options), &port);
    // The builder takes plain pointers, so the services must outlive the server. The class
    // declares them before it, and members are destroyed in reverse order.
    for (auto& service : services)
        builder.RegisterService(service.get());
    server = builder.BuildAndStart();
    if (server == nullptr || port == 0)
        throw std::runtime_error("test service did not start");
}

TestService::~TestService()
{
    // A deadline of now cancels calls in progress instead of waiting for clients to finish.
    // Handlers already running still return first, so a delayed refresh can hold this up.
    server->Shutdown(std::chrono::system_clock::now());
}

void TestService::script(const std::string& method, std::deque<grpc::Status> statuses)
{
    const std::scoped_lock lock(state->mutex);
    // Replaces what was left of an earlier script for the method; it does not append.
    state->scripts[method] = std::move(statuses);
}

void TestService::set_audio_url(std::string url)
{
    const std::scoped_lock lock(state->mutex);
    state->audio_url = std::move(url);
}

void TestService::set_refreshed_tokens(std::string access, std::string refresh)
{
    const std::scoped_lock lock(state->mutex);
    state->refreshed.set_access_token(std::move(access));
    state->refreshed.set_refresh_token(std::move(refresh));
}

void TestService::set_cache_order(std::vector<std::string> ordered_ids)
{
    const std::scoped_lock lock(state->mutex);
    state->cache_order = std::move(ordered_ids);
}

std::vector<ReceivedCall> TestService::calls() const
{
    const std::scoped_lock lock(state->mutex);
    return state->calls;
}

int TestService::count(const std::string& method) const
{
    int n = 0;
    // Loops over the copy that calls() returns. Taking the lock here as well would deadlock,
    // because calls() takes it itself.
    for (const auto& call : calls())
        n += call.method == method ? 1 : 0;
    return n;
}

SilentServer::SilentServer()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The address has port 0, so the system picks a free one and getsockname reads it back.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("silent server did not start");
    listening_port = ntohs(address.sin_port);
    acceptor = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested())
        {
            pollfd waiting{listener, POLLIN, 0};
            // The 50 ms limit lets the loop notice a stop request; a blocking accept could wait
            // forever when no client comes.
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
            {
                const std::scoped_lock lock(mutex);
                // Kept open and neither read nor written, so the peer is connected but gets no
                // answer until the destructor closes it.
                connections.push_back(connection);
            }
        }
    });
}

SilentServer::~SilentServer()
{
    acceptor.request_stop();
    // The thread must be gone before the sockets are closed, as it still uses the listener and the
    // list. After the join the list needs no lock.
    acceptor.join();
    for (const int connection : connections)
        ::close(connection);
    ::close(listener);
}

// A client's connect can succeed while its connection is still queued in the kernel, so this count
// may lag for a moment. Connections the peer has ended still count.
int SilentServer::accepted() const
{
    const std::scoped_lock lock(mutex);
    return static_cast<int>(connections.size());
}

// Takes the bare token, as record adds the "Bearer " prefix when comparing. Calls without an
// authorization header are refused too.
void TestService::require_access_token(std::string token)
{
    const std::scoped_lock lock(state->mutex);
    state->required_access = std::move(token);
}

void TestService::set_refresh_delay(std::chrono::milliseconds delay)
{
    const std::scoped_lock lock(state->mutex);
    state->refresh_delay = delay;
}

// Refused tokens add up and stay refused for the life of the service; naming one twice changes
// nothing.
void TestService::refuse_token(std::string token)
{
    const std::scoped_lock lock(state->mutex);
    state->refused.insert(std::move(token));
}
} // namespace vantrel::testing

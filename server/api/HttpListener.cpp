#include "api/HttpListener.h"

#include "api/CallerAddress.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace vantrel::server
{
namespace
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// What the listener answers itself, through the same refusal-to-response as the routes.
const Refusal bad_request{Refusal::Kind::invalid, "bad request"};
const Refusal body_too_large{Refusal::Kind::body_too_large,
                             "the request body is larger than 64 KiB, or a chunk line or the trailer than 16 KiB"};
const Refusal header_too_large{Refusal::Kind::header_too_large, "the request header is too large"};
const Refusal handler_failed{Refusal::Kind::internal, "internal error"};
const Refusal no_answer{Refusal::Kind::not_found, "not found"};

// A descriptor closed with its last owner.
struct OpenFile
{
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
};

// A byte range of an open file, read in 64 KiB pieces as the socket takes them.
struct FileSliceBody
{
    struct value_type
    {
        std::shared_ptr<OpenFile> file;
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    static uint64_t size(const value_type& body) { return body.length; }

    class writer
    {
    public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& content) : body(content)
        {}

        void init(beast::error_code& error)
        {
            position = body.offset;
            remaining = body.length;
            error = {};
        }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& error)
        {
            error = {};
            if (remaining == 0)
                return boost::none;
            // Takes at most one piece at a time: a length of 100000 is sent as 65536 and then
            // 34464 bytes, the second marked as the last.
            const auto got = ::pread(body.file->fd, piece.data(), std::min<uint64_t>(remaining, piece.size()),
                                     static_cast<off_t>(position));
            // A result of 0 means the file ended before the promised length. Content-Length has
            // already been announced, so the transfer must fail; it cannot just end short.
            if (got <= 0)
            {
                error = beast::errc::make_error_code(beast::errc::io_error);
                return boost::none;
            }
            position += static_cast<uint64_t>(got);
            remaining -= static_cast<uint64_t>(got);
            return std::make_pair(net::const_buffer(piece.data(), static_cast<size_t>(got)), remaining > 0);
        }

    private:
        const value_type& body;
        uint64_t position = 0;
        uint64_t remaining = 0;
        std::array<char, 64 * 1024> piece{};
    };
};

bool client_went_away(const beast::error_code& error)
{
    return error == http::error::end_of_stream || error == http::error::partial_message
        || error == beast::error::timeout || error == net::error::operation_aborted || error == net::error::eof
        || error.category()
        != http::make_error_code(http::error::end_of_stream).category(); // socket errors, not malformed requests
}

// A connection may hold two descriptors, its socket and a file it sends; 256 are left for
// the rest of the process (storage, gRPC, logs), so that accept does not run out first.
int connections_within_descriptors(int wanted)
{
    constexpr rlim_t kept = 256;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const auto allowed = limit.rlim_cur > kept + 2 ? (limit.rlim_cur - kept) / 2 : 1;
    if (allowed >= static_cast<rlim_t>(wanted))
        return wanted;
    std::fprintf(stderr, "HTTP: at most %d connections, as %llu descriptors are allowed\n", static_cast<int>(allowed),
                 static_cast<unsigned long long>(limit.rlim_cur));
    return static_cast<int>(allowed);
}

// The key a caller's connections are counted under and its cap; no key: only the total.
struct CallerCap
{
    std::string key;
    int cap = 0;
};

CallerCap caller_cap(const HttpLimits& limits, const std::string& remote)
{
    const auto caller = caller_address(remote);
    if (caller.loopback)
        return limits.max_loopback_connections > 0 ? CallerCap{"loopback", limits.max_loopback_connections}
                                                   : CallerCap{};
    return limits.max_connections_per_address > 0 ? CallerCap{caller.key, limits.max_connections_per_address}
                                                  : CallerCap{};
}
} // namespace

class HttpConnection;

struct HttpListener::Impl
{
    // At least one worker, since a pool without threads would never run a handler; a negative
    // count would turn into a huge size_t.
    Impl(HttpLimits chosen, int worker_count, HttpCallbacks given)
        : limits(chosen), callbacks(std::move(given)), workers(static_cast<size_t>(std::max(worker_count, 1)))
    {}

    void accept();
    void accept_later(const beast::error_code& error);
    bool admit(const std::shared_ptr<HttpConnection>& connection, const CallerCap& caller);
    void forget(HttpConnection* connection, const std::string& caller)
    {
        const std::scoped_lock lock(mutex);
        if (live.erase(connection) == 0 || caller.empty())
            return;
        if (const auto found = callers.find(caller); found != callers.end() && --found->second == 0)
            callers.erase(found);
    }

    HttpLimits limits;
    int connection_cap = 0; // limits.max_connections within the descriptor limit, from start
    HttpCallbacks callbacks;
    std::atomic<bool> stopping{false};
    std::atomic<int> in_flight{0}; // requests handed to a worker and not yet answered in full
    mutable std::mutex mutex;
    std::unordered_map<HttpConnection*, std::weak_ptr<HttpConnection>> live;
    std::unordered_map<std::string, int> callers; // open connections of each capped caller
    // Destroyed after the pool and the acceptor: connections still queued on it reach
    // `live` while they end.
    net::io_context io{2};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    tcp::acceptor acceptor{net::make_strand(io)};
    net::steady_timer accept_retry{acceptor.get_executor()}; // on the acceptor's strand, as is the delay
    std::chrono::milliseconds accept_delay{0};
    net::thread_pool workers;
    std::vector<std::thread> network_threads;
    bool stopped = false;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection>
{
public:
    HttpConnection(HttpListener::Impl& listener, tcp::socket socket)
        : owner(listener), stream(std::move(socket)), buffer(listener.limits.max_header_bytes)
    {
        beast::error_code ignored;
        remote = stream.socket().remote_endpoint(ignored).address().to_string();
        caller = caller_cap(owner.limits, remote);
        // Answers go out in pieces (header, then file chunks): no waiting on Nagle's ACK.
        stream.socket().set_option(tcp::no_delay(true), ignored);
    }
    ~HttpConnection() { owner.forget(this, caller.key); }

    const CallerCap& counted_as() const { return caller; }

    void start() { read_request(); }

    // From any thread.
    void close()
    {
        // The stream is not thread-safe, so the closing runs on its strand, and the captured
        // pointer keeps the connection alive until then.
        net::post(stream.get_executor(), [self = shared_from_this()] { self->shut(); });
    }

private:
    void shut()
    {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        // Cancels a pending read or write, whose handler then runs with an error and releases its
        // reference.
        stream.close();
    }

    void read_request()
    {
        // A parser serves one message only, so each request gets a fresh one. The buffer is kept,
        // as it may already hold the start of a pipelined request.
        parser.emplace();
        parser->header_limit(static_cast<uint32_t>(owner.limits.max_header_bytes));
        parser->body_limit(owner.limits.max_body);
        request = HttpRequest{};
        response = HttpResponse{};
        // Set before the wait for the first byte, so the duration passed to log includes idle time
        // on a kept connection.
        started = std::chrono::steady_clock::now();
        // One deadline for the whole request, idle wait included: a client that trickles
        // bytes cannot stretch it.
        stream.expires_after(owner.limits.request_deadline);
        http::async_read_header(stream, buffer, *parser, [self = shared_from_this()](beast::error_code error, size_t) {
            self->on_header(error);
        });
    }

    void read_failed(const beast::error_code& error)
    {
        // Past the header, a full buffer holds a chunk's size line or the trailer, which
        // belong to the body.
        const bool in_body = parser && parser->is_header_done();
        if (error == http::error::header_limit || (error == http::error::buffer_overflow && !in_body))
            refuse(header_too_large);
        else if (error == http::error::body_limit || error == http::error::buffer_overflow)
            refuse(body_too_large);
        else if (!client_went_away(error))
            refuse(bad_request);
        else
            shut();
    }

    void on_header(beast::error_code error)
    {
        if (error)
            return read_failed(error);
        const auto& header = parser->get();
        header_fields = std::distance(header.begin(), header.end());
        if (header_fields > owner.limits.max_header_fields)
            return refuse(header_too_large);
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code error, size_t) { self->on_body(error); });
    }

    void fill_request_line()
    {
        // Refusals call this too, perhaps before the header is complete; the request line then
        // stays empty for the log and the HEAD test.
        if (!parser || !parser->is_header_done())
            return;
        const auto& message = parser->get();
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        split_target(request.target, request.path, request.params);
    }

    void on_body(beast::error_code error)
    {
        if (error)
            return read_failed(error);
        stream.expires_never();
        auto& message = parser->get();
        // Beast adds a chunked body's trailer fields after the header's: they share its
        // cap, and are left out, as nothing here asks for one (a token there is no token).
        if (std::distance(message.begin(), message.end()) > owner.limits.max_header_fields)
            return refuse(header_too_large);
        fill_request_line();
        for (const auto& field : message)
        {
            if (static_cast<std::ptrdiff_t>(request.headers.size()) == header_fields)
                break;
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = std::move(message.body());
        request.remote_addr = remote;
        keep_alive = message.keep_alive();
        parser.reset();

        ++owner.in_flight;
        counted = true;
        net::post(owner.workers, [self = shared_from_this()] {
            try
            {
                self->owner.callbacks.handle(self->request, self->response);
            }
            catch (const std::exception& failure)
            {
                std::fprintf(stderr, "HTTP handler failed: %s\n", failure.what());
                self->response = HttpResponse{};
                self->owner.callbacks.refuse(handler_failed, self->response);
            }
            net::post(self->stream.get_executor(), [self] { self->write_response(); });
        });
    }

    void refuse(const Refusal& refusal)
    {
        fill_request_line();
        request.remote_addr = remote;
        response = HttpResponse{};
        owner.callbacks.refuse(refusal, response);
        keep_alive = false;
        write_response();
    }

    template <class Body>
    void fill(http::response<Body>& message)
    {
        message.result(static_cast<unsigned>(response.status));
        message.version(11);
        for (const auto& [name, value] : response.headers)
            message.insert(name, value);
        // Set after the handler's headers. Once stopping is set, the answer tells the client that
        // the connection will close.
        message.keep_alive(keep_alive && !owner.stopping);
    }

    void write_response()
    {
        if (response.status == 0)
            owner.callbacks.refuse(no_answer, response);
        const bool head = request.method == "HEAD";
        if (response.file)
        {
            const int fd = ::open(response.file->path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
            {
                response = HttpResponse{};
                owner.callbacks.refuse(no_answer, response);
            }
            else
            {
                auto message = std::make_shared<http::response<FileSliceBody>>();
                fill(*message);
                message->body() = {std::make_shared<OpenFile>(fd), response.file->offset, response.file->length};
                message->content_length(response.file->length);
                if (head)
                    return send_head(message->base(), response.file->length);
                return send(message);
            }
        }
        auto message = std::make_shared<http::response<http::string_body>>();
        fill(*message);
        message->body() = std::move(response.body);
        message->prepare_payload();
        if (head)
            return send_head(message->base(), message->body().size());
        send(message);
    }

    // Copies the header into a message without a body, so HEAD gets the headers and length of the
    // matching GET without its bytes.
    void send_head(const http::response_header<>& header, uint64_t length)
    {
        auto message = std::make_shared<http::response<http::empty_body>>(header);
        message->content_length(length);
        send(message);
    }

    template <class Body>
    void send(std::shared_ptr<http::response<Body>> message)
    {
        // finish() goes by what the message tells the client, so both sides agree on whether the
        // connection stays open.
        keep_alive = message->keep_alive();
        // The serializer only refers to the message, so write_some carries both pointers through
        // to the last piece.
        auto serializer = std::make_shared<http::response_serializer<Body>>(*message);
        write_some(std::move(message), std::move(serializer));
    }

    // Piece by piece, so that the stall limit is about progress, not about the whole size.
    template <class Body>
    void write_some(std::shared_ptr<http::response<Body>> message,
                    std::shared_ptr<http::response_serializer<Body>> serializer)
    {
        // Starts the limit anew for each piece: a long download may go on as long as each piece
        // goes out within write_stall.
        stream.expires_after(owner.limits.write_stall);
        auto& writer = *serializer;
        http::async_write_some(stream, writer,
                               [self = shared_from_this(), message = std::move(message),
                                serializer = std::move(serializer)](beast::error_code error, size_t) mutable {
                                   // After a failed write the client may still expect bytes, so
                                   // the connection cannot carry another answer.
                                   if (error)
                                       return self->finish(false);
                                   if (serializer->is_done())
                                       return self->finish(true);
                                   self->write_some(std::move(message), std::move(serializer));
                               });
    }

    void finish(bool written)
    {
        // Must come before read_request(), which clears request and response.
        if (owner.callbacks.log)
            owner.callbacks.log(request, response, std::chrono::steady_clock::now() - started);
        // Refusals made before a worker was involved never raised in_flight, so only counted
        // requests lower it.
        if (counted)
        {
            counted = false;
            --owner.in_flight;
        }
        if (written && keep_alive && !owner.stopping)
            return read_request();
        shut();
    }

    HttpListener::Impl& owner;
    beast::tcp_stream stream;
    // At most the header cap: the header, then a chunk's size line or the trailer, which
    // Beast holds whole before parsing and does not count against the header limit; body
    // bytes pass through it into the body as they arrive.
    beast::flat_buffer buffer;
    std::ptrdiff_t header_fields = 0;
    std::optional<http::request_parser<http::string_body>> parser;
    std::string remote;
    CallerCap caller;
    HttpRequest request;
    HttpResponse response;
    std::chrono::steady_clock::time_point started;
    bool keep_alive = false;
    bool counted = false;
};

void HttpListener::Impl::accept()
{
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor.is_open())
            return;
        // A client that gave up while queued fails its accept alone; anything else (out of
        // descriptors or memory) fails every accept until it passes.
        if (error && error != net::error::connection_aborted)
            return accept_later(error);
        accept_delay = {};
        if (!error && !stopping)
        {
            // Past a cap the connection closes here, with its last reference.
            auto connection = std::make_shared<HttpConnection>(*this, std::move(socket));
            if (admit(connection, connection->counted_as()))
                connection->start();
        }
        accept();
    });
}

// Trying again at once would spin on the same failure: wait, twice as long each time up to
// a second, so that the clients queued meanwhile are taken soon after descriptors free up.
void HttpListener::Impl::accept_later(const beast::error_code& error)
{
    if (accept_delay == std::chrono::milliseconds(0))
        std::fprintf(stderr, "HTTP accept failed, trying again shortly: %s\n", error.message().c_str());
    accept_delay = std::clamp(accept_delay * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    accept_retry.expires_after(accept_delay);
    accept_retry.async_wait([this](beast::error_code waited) {
        if (!waited && !stopping && acceptor.is_open())
            accept();
    });
}

bool HttpListener::Impl::admit(const std::shared_ptr<HttpConnection>& connection, const CallerCap& caller)
{
    const std::scoped_lock lock(mutex);
    if (static_cast<int>(live.size()) >= connection_cap)
        return false;
    if (!caller.key.empty())
    {
        auto& open = callers[caller.key];
        if (open >= caller.cap)
            return false;
        ++open;
    }
    live.emplace(connection.get(), connection);
    return true;
}

HttpListener::HttpListener(HttpLimits limits, int worker_threads, HttpCallbacks callbacks)
    : impl(std::make_unique<Impl>(limits, worker_threads, std::move(callbacks)))
{}

HttpListener::~HttpListener()
{
    stop(std::chrono::milliseconds(0));
}

// Opens the port and listens on the first address the host resolves to; throws if a step fails.
// Port 0 lets the system choose, which is why the actual port is returned. Clients can connect
// from here on but wait in the backlog until start().
int HttpListener::bind(const std::string& host, int port)
{
    tcp::resolver resolver(impl->io);
    beast::error_code error;
    const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error || found.empty())
        throw std::runtime_error("cannot resolve HTTP host " + host);
    const tcp::endpoint endpoint = *found.begin();
    auto& acceptor = impl->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error)
        throw std::runtime_error("cannot listen on HTTP port " + std::to_string(port) + ": " + error.message());
    return acceptor.local_endpoint().port();
}

void HttpListener::start()
{
    impl->connection_cap = connections_within_descriptors(impl->limits.max_connections);
    impl->work.emplace(impl->io.get_executor());
    impl->accept();
    for (int i = 0; i < 2; ++i)
        impl->network_threads.emplace_back([this] {
            for (;;)
            {
                try
                {
                    impl->io.run();
                    return;
                }
                catch (const std::exception& failure)
                {
                    std::fprintf(stderr, "HTTP network thread: %s\n", failure.what());
                }
            }
        });
}

size_t HttpListener::open_connections() const
{
    const std::scoped_lock lock(impl->mutex);
    return impl->live.size();
}

void HttpListener::stop(std::chrono::milliseconds drain)
{
    if (impl->stopped)
        return;
    impl->stopped = true;
    impl->stopping = true;
    net::post(impl->acceptor.get_executor(), [this] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->accept_retry.cancel();
    });
    const auto deadline = std::chrono::steady_clock::now() + drain;
    while (impl->in_flight > 0 && std::chrono::steady_clock::now() < deadline && !impl->network_threads.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::shared_ptr<HttpConnection>> open;
    {
        const std::scoped_lock lock(impl->mutex);
        for (auto& [raw, weak] : impl->live)
            if (auto connection = weak.lock())
                open.push_back(std::move(connection));
    }
    // Outside the lock: the last reference may go here, and a connection's end takes it.
    for (auto& connection : open)
        connection->close();
    open.clear();
    impl->workers.join();
    impl->work.reset();
    impl->io.stop();
    for (auto& thread : impl->network_threads)
        thread.join();
    impl->network_threads.clear();
    // The closes posted above may not have run before the loop stopped: run what is
    // ready now, so the port and the connections are closed when stop returns.
    impl->io.restart();
    impl->io.poll();
    beast::error_code ignored;
    impl->acceptor.close(ignored);
}
} // namespace vantrel::server

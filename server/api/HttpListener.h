#pragma once

#include "api/HttpMessage.h"
#include "domain/Refusal.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vantrel::server
{
// What one client may make the HTTP side hold.
struct HttpLimits
{
    size_t max_body = 64 * 1024;                        // chunked or not: 413 once passed
    size_t max_header_bytes = 16 * 1024;                // request line and header fields: 431 beyond
    int max_header_fields = 100;                        // 431 beyond
    std::chrono::milliseconds request_deadline{10'000}; // a request arrives whole within it
    std::chrono::milliseconds write_stall{30'000};      // an answer that makes no progress this long is dropped
    // Further connections are closed at once. The total is lowered at start to what the
    // descriptor limit leaves: two a connection (its socket, a file it sends) after 256.
    int max_connections = 2048;
    // From one remote address, an IPv6 one by its /64 (which one host often holds whole);
    // 0: none. Loopback addresses are left out: every caller on this machine has one,
    // the proxies of a cluster on it among them.
    int max_connections_per_address = 64;
    int max_loopback_connections = 0; // from loopback addresses together; 0: only the total
};

struct HttpCallbacks
{
    // Answers one request; runs on a worker thread, never on the network threads.
    std::function<void(HttpRequest&, HttpResponse&)> handle;
    // Fills the answer to a request the listener refuses itself: before it was read whole
    // (400, 413, 431), a handler that failed (500), or no answer (404).
    std::function<void(const Refusal&, HttpResponse&)> refuse;
    // Once an answer has been written, or dropped (status 0 when the request was not read).
    std::function<void(const HttpRequest&, const HttpResponse&, std::chrono::steady_clock::duration)> log;
};

// HTTP/1.1 on Boost.Beast: reading and writing are asynchronous on two network threads,
// so slow or idle clients hold no thread; handlers run on a pool of their own.
class HttpListener
{
public:
    HttpListener(HttpLimits limits, int worker_threads, HttpCallbacks callbacks);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds host:port (0: any free port) with a full listen backlog; throws when it cannot.
    int bind(const std::string& host, int port);
    void start();
    // Stops accepting, lets answers under way finish for up to `drain`, then closes every
    // connection and waits for the handlers that still run.
    void stop(std::chrono::milliseconds drain);
    // The connections open now.
    size_t open_connections() const;

    struct Impl; // the network side, apart so that Beast stays out of this header

private:
    std::unique_ptr<Impl> impl;
};
} // namespace vantrel::server

/*
 * Builds the HTTP server: limits, per-request bookkeeping, error answers and the routes. The
 * pre-routing handler starts a clock and raises the in-flight count; the logger, run after the
 * answer is written, lowers the count and reports the time. Server::stop waits on that count, so
 * the two must stay paired. The routes hold the context by reference, so it must outlive the
 * returned server.
 */
#include "server/HttpServer.h"

#include "server/HttpSupport.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace vantrel::server
{
namespace
{
// One worker thread takes a request from routing to logging, so a thread-local value links the two
// handlers without a lock.
thread_local std::optional<std::chrono::steady_clock::time_point> request_start;
} // namespace

std::unique_ptr<httplib::Server> make_http_server(ServiceContext& context, int threads, bool log_requests)
{
    auto server = std::make_unique<httplib::Server>();
    // httplib takes ownership of the pool and deletes it when its loop ends.
    server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    server->set_payload_max_length(max_request_body);
    server->set_read_timeout(3, 0);
    server->set_write_timeout(10, 0);
    server->set_keep_alive_timeout(3);

    server->set_pre_routing_handler([&context](const httplib::Request&, httplib::Response&) {
        request_start = std::chrono::steady_clock::now();
        ++context.http_in_flight;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The path never carries a secret: tokens travel in headers and bodies, signatures in
    // the query, which is left out.
    // Called once the answer is written in full.
    server->set_logger([log_requests, &context](const httplib::Request& request, const httplib::Response& response) {
        const auto now = std::chrono::steady_clock::now();
        // An answer logged without a start time was never counted, and lowering the count for it
        // would make it drift below the real number.
        if (request_start)
            --context.http_in_flight;
        const double ms = std::chrono::duration<double, std::milli>(now - request_start.value_or(now)).count();
        // The thread goes on to other requests; a start time left behind could be subtracted a
        // second time.
        request_start.reset();
        if (!log_requests)
            return;
        auto line =
            fmt::format("{} {} {} {:.1f} ms\n", request.method, request.path.substr(0, 200), response.status, ms);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    });
    server->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            // Handlers that used send_error have already written a body, which must not be
            // replaced by the general text.
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            const char* message = response.status == 413 ? "the request body is larger than 64 KiB"
                : response.status == 404                 ? "not found"
                                                         : "bad request";
            send_error(response, response.status, message);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server->set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
            try
            {
                std::rethrow_exception(error);
            }
            catch (const std::exception& e)
            {
                std::fprintf(stderr, "%s %s failed: %s\n", request.method.c_str(), request.path.c_str(), e.what());
            }
            catch (...)
            {}
            // The client gets a fixed text; the details of the exception go to stderr alone.
            send_error(response, 500, "internal error");
        });

    add_account_routes(*server, context);
    add_catalogue_routes(*server, context);
    add_audio_route(*server, context);
    add_web_app_routes(*server, context);
    return server;
}
} // namespace vantrel::server

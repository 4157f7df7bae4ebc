#include "api/HttpServer.h"

#include "api/HttpSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace vantrel::server
{
namespace
{
// "scheme://host[:port]" of a URL, lowered; empty when it has none.
std::string origin_of(const std::string& url)
{
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return {};
    const auto path = url.find('/', scheme_end + 3);
    return lowered(url.substr(0, path));
}

bool changes_state(const std::string& method)
{
    // Names the methods that only read, so an unknown method counts as a change and gets the
    // stricter checks.
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

bool json_content(const HttpRequest& request)
{
    auto type = lowered(request.get_header_value("Content-Type"));
    // Parameters are cut off before comparing: "Application/JSON; charset=utf-8" is lowered, loses
    // everything from the semicolon and matches. A missing header gives an empty type and fails.
    type = type.substr(0, type.find(';'));
    std::erase(type, ' ');
    return type == "application/json";
}
} // namespace

HttpServer::HttpServer(ServiceContext& service, int threads, bool log, HttpLimits limits)
    : context(service), log_requests(log),
      listener(
          limits, threads,
          {[this](HttpRequest& request, HttpResponse& response) { handle(request, response); },
           [](const Refusal& refusal, HttpResponse& response) { send_refusal(response, refusal); },
           [this](const HttpRequest& request, const HttpResponse& response, std::chrono::steady_clock::duration took) {
               if (!log_requests)
                   return;
               // The path never carries a secret: tokens travel in headers and bodies,
               // signatures in the query, which is left out.
               const auto line =
                   fmt::format("{} {} {} {:.1f} ms\n", printable(request.method, 16), printable(request.path),
                               response.status, std::chrono::duration<double, std::milli>(took).count());
               std::fwrite(line.data(), 1, line.size(), stdout);
               std::fflush(stdout);
           }})
{
    add_account_routes(router, context);
    add_catalogue_routes(router, context);
    add_audio_route(router, context);
    add_audio_check_route(router, context);
    add_web_app_routes(router, context);
}

int HttpServer::bind(const std::string& host, int port, const std::string& public_url)
{
    // The port comes from the listener because a requested port of 0 is only settled by binding;
    // the lists below need the real number.
    const int bound = listener.bind(host, port);
    context.web_hosts.clear();
    for (const auto& name : {lowered(host), std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]")})
        context.web_hosts.push_back(fmt::format("{}:{}", name, bound));
    context.public_url = public_url.empty() ? fmt::format("http://{}:{}", host, bound) : public_url;
    context.web_origins.clear();
    for (const auto& served : context.web_hosts)
        context.web_origins.push_back(fmt::format("http://{}", served));
    // The public URL may differ in scheme, name and port from the bound address, as behind a
    // proxy. Its path is dropped for the origin and its scheme for the host entry. An entry that
    // repeats an earlier one does no harm, since the lists are only searched.
    if (const auto origin = origin_of(context.public_url); !origin.empty())
    {
        context.web_origins.push_back(origin);
        context.web_hosts.push_back(origin.substr(origin.find("://") + 3));
    }
    return bound;
}

void HttpServer::handle(HttpRequest& request, HttpResponse& response)
{
    add_protective_headers(response);
    std::vector<std::string> forwarded_for;
    for (const auto& [name, value] : request.headers)
        if (lowered(name) == "x-forwarded-for")
            forwarded_for.push_back(value);
    request.remote_addr = context.trusted_proxies.client_of(request.remote_addr, forwarded_for);
    // A page on another name that resolves here (DNS rebinding) is not this service.
    const auto host = lowered(request.get_header_value("Host"));
    if (std::ranges::find(context.web_hosts, host) == context.web_hosts.end())
        return send_refusal(response, {Refusal::Kind::wrong_host, "this service does not answer for that host"});
    if (changes_state(request.method))
    {
        if (!named_origin_is_own(request, context))
            return send_refusal(response, {Refusal::Kind::forbidden, "requests from other sites are refused"});
        // A form of another site can post text/plain without asking; JSON it cannot.
        if ((request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
            && !json_content(request))
            return send_refusal(response, {Refusal::Kind::unsupported_type, "the body must be application/json"});
    }
    try
    {
        if (!router.route(request, response))
            send_refusal(response, {Refusal::Kind::not_found, "not found"});
    }
    catch (const StorageBusy& busy)
    {
        std::fprintf(stderr, "%s %s: %s\n", request.method.c_str(), request.path.c_str(), busy.what());
        response = HttpResponse{};
        add_protective_headers(response);
        send_refusal(response, busy_storage_refusal());
    }
}
} // namespace vantrel::server

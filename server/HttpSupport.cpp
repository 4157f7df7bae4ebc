/*
 * Gives the route handlers one way to read input and to answer in JSON. The readers write the
 * error answer themselves before returning empty, so a handler just returns at that point and must
 * not answer again.
 */
#include "server/HttpSupport.h"

namespace vantrel::server
{
void send_json(httplib::Response& response, int status, const nlohmann::json& body)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
    // default would throw and turn the answer into a 500.
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& response, int status, const std::string& message)
{
    send_json(response, status, {{"error", message}});
}

std::optional<nlohmann::json> json_body(const httplib::Request& request, httplib::Response& response)
{
    // The last argument turns parse exceptions off, so bad input, an empty body included, comes
    // back as a discarded value.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded())
    {
        send_error(response, 400, "the body is not valid JSON");
        return std::nullopt;
    }
    if (!body.is_object())
    {
        send_error(response, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> string_field(const nlohmann::json& body, const char* name, httplib::Response& response)
{
    const auto found = body.find(name);
    // A member that is present but null or a number is refused like a missing one.
    if (found == body.end() || !found->is_string())
    {
        send_error(response, 400, std::string("\"") + name + "\" must be a string");
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<AccessClaims> bearer(const httplib::Request& request, httplib::Response& response,
                                   const ServiceContext& context)
{
    const auto header = request.get_header_value("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    std::optional<AccessClaims> claims;
    // The comparison is exact: "bearer abc" in lower case leaves the claims empty and ends in 401.
    if (std::string_view(header).starts_with(scheme))
        claims = context.access_tokens.verify(std::string_view(header).substr(scheme.size()));
    if (!claims)
    {
        response.set_header("WWW-Authenticate", "Bearer");
        send_error(response, 401, "missing, expired or invalid access token");
    }
    return claims;
}
} // namespace vantrel::server

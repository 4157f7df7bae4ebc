#include "api/HttpSupport.h"

#include <algorithm>
#include <charconv>

namespace vantrel::server
{
namespace
{
int http_status(Refusal::Kind kind)
{
    switch (kind)
    {
        case Refusal::Kind::invalid: return 400;
        case Refusal::Kind::unauthenticated: return 401;
        case Refusal::Kind::forbidden: return 403;
        case Refusal::Kind::not_found: return 404;
        case Refusal::Kind::conflict: return 409;
        case Refusal::Kind::rate_limited: return 429;
        case Refusal::Kind::busy: return 503;
    }
    return 500;
}

std::optional<uint64_t> whole_number(std::string_view text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct ByteRange
{
    uint64_t first = 0;
    uint64_t length = 0;
};

// One "bytes=" range of a file of `size` bytes. Empty optional: no usable Range header
// (the whole file is sent), which is what anything but exactly "FIRST-", "FIRST-LAST" or
// "-SUFFIX" in plain 64-bit numbers is; a range of length 0: unsatisfiable or more than one.
std::optional<ByteRange> requested_range(const HttpRequest& request, uint64_t size)
{
    const auto header = request.header("Range");
    constexpr std::string_view unit = "bytes=";
    if (!header || !std::string_view(*header).starts_with(unit))
        return std::nullopt;
    const std::string_view ranges = std::string_view(*header).substr(unit.size());
    const auto dash = ranges.find('-');
    if (ranges.find(',') != std::string_view::npos)
        return ByteRange{};
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto first_text = ranges.substr(0, dash);
    const auto last_text = ranges.substr(dash + 1);
    const auto from = whole_number(first_text);
    const auto to = whole_number(last_text);
    // Each side is empty or a number: a side that is neither is not taken as absent.
    if ((!first_text.empty() && !from) || (!last_text.empty() && !to))
        return std::nullopt;
    if (!from && to) // the last `to` bytes
        return *to == 0 || size == 0 ? ByteRange{} : ByteRange{size - std::min(*to, size), std::min(*to, size)};
    if (!from || (to && *to < *from))
        return std::nullopt;
    if (*from >= size)
        return ByteRange{};
    const auto last = std::min(to.value_or(size - 1), size - 1);
    return ByteRange{*from, last - *from + 1};
}
} // namespace

void send_json(HttpResponse& response, int status, const nlohmann::json& body)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void send_error(HttpResponse& response, int status, const std::string& message)
{
    send_json(response, status, {{"error", message}});
}

void send_refusal(HttpResponse& response, const Refusal& refusal)
{
    if (refusal.kind == Refusal::Kind::unauthenticated)
        response.set_header("WWW-Authenticate", "Bearer");
    if (refusal.retry_after.count() > 0)
        response.set_header("Retry-After", std::to_string(refusal.retry_after.count()));
    send_error(response, http_status(refusal.kind), refusal.message);
}

std::optional<nlohmann::json> json_body(const HttpRequest& request, HttpResponse& response)
{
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

std::optional<std::string> string_field(const nlohmann::json& body, const char* name, HttpResponse& response)
{
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string())
    {
        send_error(response, 400, std::string("\"") + name + "\" must be a string");
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<AccessClaims> bearer(const HttpRequest& request, HttpResponse& response, const ServiceContext& context)
{
    const auto claims = context.accounts.authenticate(request.get_header_value("Authorization"));
    if (!claims)
    {
        send_refusal(response, claims.refusal());
        return std::nullopt;
    }
    return *claims;
}

bool named_origin_is_own(const HttpRequest& request, const ServiceContext& context)
{
    const auto origin = request.header("Origin");
    return !origin || std::ranges::find(context.web_origins, lowered(*origin)) != context.web_origins.end();
}

bool same_origin(const HttpRequest& request, const ServiceContext& context)
{
    if (!named_origin_is_own(request, context))
        return false;
    const auto site = request.header("Sec-Fetch-Site");
    return !site || *site == "same-origin" || *site == "none";
}

void send_file(const HttpRequest& request, HttpResponse& response, const std::filesystem::path& file,
               const std::string& content_type)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return send_error(response, 404, "not found");
    response.set_header("Accept-Ranges", "bytes");
    const auto range = requested_range(request, size);
    if (range && range->length == 0)
    {
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return send_error(response, 416, "one satisfiable byte range at most");
    }
    response.status = range ? 206 : 200;
    if (range)
        response.set_header("Content-Range",
                            "bytes " + std::to_string(range->first) + "-"
                                + std::to_string(range->first + range->length - 1) + "/" + std::to_string(size));
    response.set_file({file, range ? range->first : 0, range ? range->length : size}, content_type);
}
} // namespace vantrel::server

#include "api/HttpSupport.h"

#include <algorithm>
#include <charconv>

namespace vantrel::server
{
namespace
{
std::optional<uint64_t> whole_number(std::string_view text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: signs, spaces, trailing characters and values beyond 64 bits
    // give no number.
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
        case Refusal::Kind::wrong_host: return 421;
        case Refusal::Kind::unsupported_type: return 415;
        case Refusal::Kind::body_too_large: return 413;
        case Refusal::Kind::header_too_large: return 431;
        case Refusal::Kind::range_not_satisfiable: return 416;
        case Refusal::Kind::internal: return 500;
    }
    return 500;
}

void send_json(HttpResponse& response, int status, const nlohmann::json& body)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    // Bytes that are not valid UTF-8 are replaced, because dump would otherwise throw on them.
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void add_protective_headers(HttpResponse& response)
{
    response.set_header("Content-Security-Policy",
                        "frame-ancestors 'none'; object-src 'none'; base-uri 'none'; form-action 'self'");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
}

void send_refusal(HttpResponse& response, const Refusal& refusal)
{
    if (refusal.kind == Refusal::Kind::unauthenticated)
        response.set_header("WWW-Authenticate", "Bearer");
    if (refusal.retry_after.count() > 0)
        response.set_header("Retry-After", std::to_string(refusal.retry_after.count()));
    send_json(response, http_status(refusal.kind), {{"error", refusal.message}});
    // A refusal may be answered before the handler that adds these has run (the
    // listener's own); where they are set already they keep their place.
    add_protective_headers(response);
}

Outcome<nlohmann::json> json_body(const HttpRequest& request)
{
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded())
        return Refusal{Refusal::Kind::invalid, "the body is not valid JSON"};
    if (!body.is_object())
        return Refusal{Refusal::Kind::invalid, "the body must be a JSON object"};
    return body;
}

Outcome<std::string> string_field(const nlohmann::json& body, const char* name)
{
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string())
        return Refusal{Refusal::Kind::invalid, std::string("\"") + name + "\" must be a string"};
    return found->get<std::string>();
}

Outcome<AccessClaims> bearer(const HttpRequest& request, const ServiceContext& context)
{
    return context.accounts.authenticate(request.get_header_value("Authorization"));
}

bool named_origin_is_own(const HttpRequest& request, const ServiceContext& context)
{
    const auto origin = request.header("Origin");
    // A request without Origin passes, as clients other than browsers often send none. The value
    // "null" that browsers send for opaque origins is not in the list and fails.
    return !origin || std::ranges::find(context.web_origins, lowered(*origin)) != context.web_origins.end();
}

bool same_origin(const HttpRequest& request, const ServiceContext& context)
{
    if (!named_origin_is_own(request, context))
        return false;
    const auto site = request.header("Sec-Fetch-Site");
    // Stricter than the Origin check alone: "same-site" and "cross-site" are refused, while
    // "none", sent when the user opens the address directly, passes. A client that does not send
    // the header is judged by Origin only.
    return !site || *site == "same-origin" || *site == "none";
}

void send_file(const HttpRequest& request, HttpResponse& response, const std::filesystem::path& file,
               const std::string& content_type)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return send_refusal(response, {Refusal::Kind::not_found, "not found"});
    response.set_header("Accept-Ranges", "bytes");
    const auto range = requested_range(request, size);
    if (range && range->length == 0)
    {
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return send_refusal(response, {Refusal::Kind::range_not_satisfiable, "one satisfiable byte range at most"});
    }
    response.status = range ? 206 : 200;
    if (range)
        response.set_header("Content-Range",
                            "bytes " + std::to_string(range->first) + "-"
                                + std::to_string(range->first + range->length - 1) + "/" + std::to_string(size));
    response.set_file({file, range ? range->first : 0, range ? range->length : size}, content_type);
}
} // namespace vantrel::server

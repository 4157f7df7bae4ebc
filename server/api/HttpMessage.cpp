/*
 * Turns raw request text into the fields handlers read, and keeps a response consistent.
 * split_target cuts the target apart and runs percent_decode on the pieces; header lookups on
 * requests and responses share find_header and its case-blind comparison. A response carries
 * either a body or a file, and each content setter clears the other.
 */
#include "api/HttpMessage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace vantrel::server
{
namespace
{
bool same_name(std::string_view a, std::string_view b)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f can be.
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The value of the first header of that name, or none.
std::optional<std::string> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (same_name(key, name))
            return value;
    return std::nullopt;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string HttpRequest::get_param_value(const std::string& name) const
{
    // A missing name and an empty value both give an empty string; has_param tells them apart.
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const
{
    return find_header(headers, name);
}

void HttpResponse::set_header(std::string name, std::string value)
{
    for (auto& [key, existing] : headers)
        if (same_name(key, name))
        {
            // The name keeps its first spelling and only the value changes, so setting a header
            // again adds no second entry.
            existing = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    return find_header(headers, name);
}

void HttpResponse::set_content(std::string content, const std::string& content_type)
{
    body = std::move(content);
    // A file left from an earlier call would still stand in place of the new body.
    file.reset();
    set_header("Content-Type", content_type);
}

void HttpResponse::set_file(HttpFileBody content, const std::string& content_type)
{
    body.clear();
    file = std::move(content);
    set_header("Content-Type", content_type);
}

std::string percent_decode(std::string_view text, bool plus_is_space)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // An incomplete or non-hex escape stays as plain text, so "100%" is unchanged; "%41" gives
        // 4 * 16 + 1 = 65, the letter A. Decoded text is not decoded again: "%2541" becomes "%41".
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0)
        {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        }
        else
            decoded += plus_is_space && c == '+' ? ' ' : c;
    }
    return decoded;
}

void split_target(std::string_view target, std::string& path, std::multimap<std::string, std::string>& params)
{
    const auto question = target.find('?');
    path = percent_decode(target.substr(0, question), false);
    if (question == std::string_view::npos)
        return;
    auto query = target.substr(question + 1);
    while (!query.empty())
    {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        // Splitting comes before decoding, so an escaped & stays in the value: "a=1%262" gives
        // "1&2". Only the first = separates, and a bare name gets an empty value.
        const auto equals = pair.find('=');
        params.emplace(percent_decode(pair.substr(0, equals), true),
                       equals == std::string_view::npos ? std::string()
                                                        : percent_decode(pair.substr(equals + 1), true));
    }
}

std::string lowered(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string printable(std::string_view text, size_t max_length)
{
    std::string out;
    for (const unsigned char c : text.substr(0, max_length))
    {
        // The backslash is escaped too, so that a real newline, written \x0a, differs from those
        // four characters sent literally, written \\x0a.
        if (c < 0x20 || c > 0x7e || c == '\\')
            out += c == '\\' ? std::string("\\\\") : fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    if (text.size() > max_length)
        out += "...";
    return out;
}
} // namespace vantrel::server

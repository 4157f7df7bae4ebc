#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::server
{
// One request as the routes see it: the path percent-decoded, the query split into
// decoded parameters, header names compared without regard to case.
struct HttpRequest
{
    std::string method;
    std::string target; // as sent: path and query
    std::string path;
    std::multimap<std::string, std::string> params;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remote_addr;
    std::smatch matches; // of the route's pattern against path

    bool has_param(const std::string& name) const { return params.contains(name); }
    std::string get_param_value(const std::string& name) const;
    std::optional<std::string> header(std::string_view name) const;
    std::string get_header_value(std::string_view name) const { return header(name).value_or(""); }
};

// A file or a byte range of it, sent from disk without reading it whole.
struct HttpFileBody
{
    std::filesystem::path path;
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct HttpResponse
{
    int status = 0; // 0: nothing answered yet
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<HttpFileBody> file; // in place of body

    void set_header(std::string name, std::string value);
    std::optional<std::string> header(std::string_view name) const;
    void set_content(std::string content, const std::string& content_type);
    void set_file(HttpFileBody content, const std::string& content_type);
};

// Splits "path?query" and percent-decodes both ('+' is a space only in the query).
void split_target(std::string_view target, std::string& path, std::multimap<std::string, std::string>& params);
std::string percent_decode(std::string_view text, bool plus_is_space);
// ASCII letters in lower case (header values compared without regard to case).
std::string lowered(std::string text);
// Text for a log line: control characters and bytes above 0x7e escaped, at most
// max_length characters of the original.
std::string printable(std::string_view text, size_t max_length = 200);
} // namespace vantrel::server

#pragma once

#include <string>

namespace vantrel::server
{
// A LIKE pattern (escape character '\') matching text anywhere, with the wildcards in
// text taken literally.
inline std::string like_pattern_containing(const std::string& text)
{
    std::string pattern = "%";
    for (const char c : text)
    {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}
} // namespace vantrel::server

/*
 * Works byte by byte, so a two-byte UTF-8 character becomes two escapes, and the result can be
 * longer than max_length.
 */
#include "base/PrintableText.h"

#include <fmt/format.h>

namespace vantrel
{
std::string printable(std::string_view text, std::size_t max_length)
{
    std::string out;
    for (const unsigned char c : text.substr(0, max_length))
    {
        // Doubled, so a literal \"\\x41\" in the text cannot be mistaken for an escape.
        if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c > 0x7e)
            out += fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    if (text.size() > max_length)
        out += "...";
    return out;
}
} // namespace vantrel

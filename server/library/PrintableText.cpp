/*
 * Rewrites text for a terminal line in one pass: printable_text copies plain ASCII, has
 * utf8_sequence decode what lies beyond it and is_control judge the code point, and writes the
 * rest as \xNN.
 */
#include "library/PrintableText.h"

#include <fmt/format.h>

namespace vantrel::server
{
namespace
{
// The length of the UTF-8 sequence at `at` and its code point; 0 when it is not one.
size_t utf8_sequence(std::string_view text, size_t at, char32_t& code)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    const size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    // The mask keeps the lead byte's payload bits, 0x1f for length 2: 0xc3 0xa9 gives 3 << 6 |
    // 0x29, which is 0xe9.
    code = lead & (0xff >> (length + 1));
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3f);
    }
    // Overlong forms fail here: 0xe0 0x80 0xaf decodes to 0x2f, below 0x800. Two bytes need no
    // test, as their leads start at 0xc2.
    const bool shortest = (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000) || length == 2;
    const bool scalar = code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    return shortest && scalar ? length : 0;
}

bool is_control(char32_t code)
{
    return (code >= 0x80 && code <= 0x9f) || code == 0x200e || code == 0x200f || (code >= 0x2028 && code <= 0x202e)
        || (code >= 0x2066 && code <= 0x2069);
}
} // namespace

std::string printable_text(std::string_view text)
{
    std::string out;
    for (size_t at = 0; at < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[at]);
        // An unescaped backslash would make a literal "\x0a" in a name look like an escaped
        // newline.
        if (c >= 0x20 && c < 0x7f && c != '\\')
        {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        char32_t code = 0;
        // An ASCII control keeps length 0 and is escaped as one byte; U+0085 has length 2 and
        // becomes \xc2\x85.
        const size_t length = c >= 0x80 ? utf8_sequence(text, at, code) : 0;
        if (length > 0 && !is_control(code))
        {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        // The whole sequence escaped, or the one stray byte.
        for (const size_t end = at + std::max<size_t>(length, 1); at < end; ++at)
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at]));
    }
    return out;
}

std::string printable_path(const std::filesystem::path& path)
{
    return printable_text(path.native());
}
} // namespace vantrel::server

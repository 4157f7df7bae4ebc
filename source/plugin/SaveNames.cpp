/*
 * Makes file names out of text sent by the page. The stem is built one UTF-8 sequence at a time,
 * so a character is kept or dropped whole, and the name builders then add their endings without
 * checking it again. A name therefore has to pass through file_name_stem before it reaches them.
 */
#include "plugin/SaveNames.h"

#include <fmt/format.h>

namespace vantrel
{
namespace
{
// The length of the UTF-8 sequence text starts with, 0 when it is none (a stray or
// overlong byte, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text)
{
    // Byte 0 is read without a check, so text must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms.
    if (first >= 0xc2 && first <= 0xdf)
        length = 2;
    else if (first >= 0xe0 && first <= 0xef)
        length = 3;
    else if (first >= 0xf0 && first <= 0xf4)
        length = 4;
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
    // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
    if ((first == 0xe0 && byte(1) < 0xa0) || (first == 0xed && byte(1) >= 0xa0) || (first == 0xf0 && byte(1) < 0x90)
        || (first == 0xf4 && byte(1) >= 0x90))
        return 0;
    return length;
}

bool is_separator_or_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f || c == '/' || c == '\\';
}
} // namespace

std::string file_name_stem(std::string_view from_page)
{
    std::string stem;
    bool space_pending = false;
    while (!from_page.empty())
    {
        const std::size_t length = utf8_sequence_length(from_page);
        if (length == 0)
        {
            // One byte goes, not a whole sequence, so a good character right after a broken one
            // survives: 0xe2 followed by "A" leaves "A".
            from_page.remove_prefix(1);
            continue;
        }
        const auto c = static_cast<unsigned char>(from_page.front());
        const bool blank = length == 1 && (is_separator_or_control(c) || c == ' ');
        // Nothing leads with a dot or a space: no hidden file, no "." or "..".
        const bool leading = stem.empty() && length == 1 && (blank || c == '.');
        if (blank || leading)
        {
            // The space is only owed here and is paid when another character follows, which folds
            // runs and drops trailing blanks: "a / b " becomes "a b".
            space_pending = space_pending || (blank && !stem.empty());
            from_page.remove_prefix(1);
            continue;
        }
        const std::size_t needed = length + (space_pending ? 1 : 0);
        // The owed space counts too: at 99 bytes a one-byte letter after a blank needs 2, so the
        // stem ends at 99.
        if (stem.size() + needed > max_name_bytes)
            break;
        if (space_pending)
            stem += ' ';
        space_pending = false;
        stem.append(from_page.substr(0, length));
        from_page.remove_prefix(length);
    }
    return stem.empty() ? std::string("Vantrel loop") : stem;
}

std::string loop_audio_file_name(const std::string& stem)
{
    return stem + ".wav";
}

std::string slice_audio_file_name(const std::string& stem, std::size_t index)
{
    // Two digits are the least, not the most: index 99 gives "100".
    return fmt::format("{} - slice {:02}.wav", stem, index + 1);
}

std::string slices_midi_file_name(const std::string& stem)
{
    return stem + ".mid";
}
} // namespace vantrel

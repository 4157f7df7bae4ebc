#include "domain/Text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vantrel::server
{
namespace
{
// Calls visit with each code point; false at the first ill-formed sequence.
template <typename Visit>
bool each_code_point(std::string_view text, Visit&& visit)
{
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length)
    {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0 || !visit(c))
            return false;
    }
    return true;
}

bool is_control(UChar32 c)
{
    return u_charType(c) == U_CONTROL_CHAR; // C0, DEL and C1
}
} // namespace

bool is_utf8(std::string_view text)
{
    return each_code_point(text, [](UChar32) { return true; });
}

bool is_plain_text(std::string_view text)
{
    return each_code_point(text, [](UChar32 c) { return !is_control(c); });
}

bool has_space_or_invisible(std::string_view text)
{
    return !each_code_point(text, [](UChar32 c) { return !u_isUWhiteSpace(c) && u_charType(c) != U_FORMAT_CHAR; });
}

std::optional<std::string> normalised_text(std::string_view text)
{
    if (!is_plain_text(text))
        return std::nullopt;
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t first = 0;
    int32_t end = unicode.length();
    while (first < end && u_isUWhiteSpace(unicode.char32At(first)))
        first = unicode.moveIndex32(first, 1);
    while (end > first && u_isUWhiteSpace(unicode.char32At(unicode.moveIndex32(end, -1))))
        end = unicode.moveIndex32(end, -1);
    unicode = icu::UnicodeString(unicode, first, end - first);

    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Composed first, so that a decomposed capital lowers as its precomposed form does;
    // again after, as lowering can leave a sequence that composes (U+0130 becomes i and
    // a combining dot).
    auto lowered = nfc->normalize(unicode, status).toLower(icu::Locale::getRoot());
    const auto composed = nfc->normalize(lowered, status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string result;
    composed.toUTF8String(result);
    return result;
}
} // namespace vantrel::server

/*
 * Takes a request target apart into views, without copying or decoding, and gives up at the first
 * thing out of place. Length is checked first, then the path, then the two query pairs in either
 * order. The views in the result are good only while the caller's string lives.
 */
#include "api/SignedAudioUri.h"

#include "storage/AudioStore.h"

#include <algorithm>
#include <initializer_list>

namespace vantrel::server
{
namespace
{
// Far above any link we sign (about 180 bytes), far below the header limit.
constexpr size_t max_checked_uri = 512;

bool all_of_class(std::string_view text, bool (*member)(char))
{
    return !text.empty() && std::ranges::all_of(text, member);
}

bool lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

std::optional<SignedAudioUri> parse_signed_audio_uri(std::string_view uri)
{
    if (uri.size() > max_checked_uri)
        return std::nullopt;
    const auto question = uri.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    SignedAudioUri parsed;
    parsed.path = uri.substr(0, question);
    constexpr std::string_view prefix = "/audio/", suffix = ".flac";
    // The exact size, 7 + 64 + 5 = 76 characters, is tested first, so the id cut from offset 7
    // lies wholly between prefix and suffix.
    if (parsed.path.size() != prefix.size() + 64 + suffix.size() || !parsed.path.starts_with(prefix)
        || !parsed.path.ends_with(suffix) || !AudioStore::valid_id(parsed.path.substr(prefix.size(), 64)))
        return std::nullopt;

    const auto query = uri.substr(question + 1);
    const auto amp = query.find('&');
    if (amp == std::string_view::npos || query.find('&', amp + 1) != std::string_view::npos)
        return std::nullopt;
    bool seen_expires = false, seen_sig = false;
    for (const auto pair : {query.substr(0, amp), query.substr(amp + 1)})
    {
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const auto name = pair.substr(0, equals), value = pair.substr(equals + 1);
        // With exactly two pairs, a repeated name fails its seen flag and is refused, so reaching
        // the end means one of each. A second '=' stays in the value and fails its character
        // class.
        if (name == "expires" && !seen_expires && value.size() <= 19 && all_of_class(value, digit))
        {
            seen_expires = true;
            parsed.expires = value;
        }
        else if (name == "sig" && !seen_sig && value.size() == 64 && all_of_class(value, lower_hex))
        {
            seen_sig = true;
            parsed.sig = value;
        }
        else
            return std::nullopt;
    }
    return parsed;
}
} // namespace vantrel::server

/*
 * Makes the random key of a page socket, finds the key in the address a page asks for, and
 * compares the two. The socket makes its key once, when it is built, and runs the other two steps
 * for each handshake.
 */
#include "bridge/PageKey.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace vantrel
{
std::string make_page_key()
{
    std::array<uint8_t, 16> bytes{};
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        throw std::runtime_error("No random source for the page key");
#else
    size_t filled = 0;
    // getrandom() may give fewer bytes than asked for, so the rest is asked for again.
    while (filled < bytes.size())
    {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0)
            throw std::runtime_error("No random source for the page key");
        filled += static_cast<size_t>(n);
    }
#endif
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (const auto byte : bytes)
    {
        // High half first: 0x3f becomes "3", then "f".
        key.push_back(digits[byte >> 4]);
        key.push_back(digits[byte & 0x0f]);
    }
    return key;
}

std::string key_in_request_target(std::string_view target)
{
    const auto query_start = target.find('?');
    if (query_start == std::string_view::npos)
        return {};
    auto query = target.substr(query_start + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty())
    {
        const auto end = query.find('&');
        const auto pair = query.substr(0, end);
        // The first match wins and is returned undecoded: "/?a=1&key=ab" skips "a=1" and gives
        // "ab".
        if (pair.substr(0, 4) == "key=")
            return std::string(pair.substr(4));
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    return {};
}

bool keys_match(std::string_view expected, std::string_view offered)
{
    // Every byte of the expected key is looked at whatever the offer holds.
    uint8_t difference = expected.size() == offered.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Past the end of a short offer the complement stands in, which always differs.
        const auto theirs = i < offered.size() ? offered[i] : ~expected[i];
        difference |= static_cast<uint8_t>(expected[i] ^ theirs);
    }
    // An empty expected key matches nothing, not even an empty offer.
    return !expected.empty() && difference == 0;
}
} // namespace vantrel

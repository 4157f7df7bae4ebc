/*
 * Parses addresses and CIDR ranges into 16 bytes, tests whether a range contains an address, and
 * derives the keys of per-address budgets. IPv4 sits in the last four bytes behind a fixed prefix,
 * so range prefixes are counted over all 128 bits.
 */
#include "domain/NetworkAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vantrel::server
{
namespace
{
constexpr std::array<unsigned char, 12> v4_mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
} // namespace

std::optional<NetworkAddress> NetworkAddress::parse(std::string_view text)
{
    // inet_pton takes no zone, port or brackets, and neither IPv4 in shortened forms.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    const std::string terminated(text);
    NetworkAddress address;
    // IPv4 is tried first and written to the last four bytes; an IPv6 parse that succeeds
    // overwrites all 16.
    if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data() + 12) == 1)
    {
        std::copy(v4_mapped.begin(), v4_mapped.end(), address.bytes.begin());
        return address;
    }
    if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1)
        return address;
    return std::nullopt;
}

bool NetworkAddress::is_v4() const
{
    return std::equal(v4_mapped.begin(), v4_mapped.end(), bytes.begin());
}

std::string NetworkAddress::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (is_v4())
        ::inet_ntop(AF_INET, bytes.data() + 12, buffer, sizeof buffer);
    else
        ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

std::optional<AddressRange> AddressRange::parse(std::string_view text)
{
    const auto slash = text.find('/');
    // Without a slash the whole text is the address, and the range holds that address alone.
    const auto address = NetworkAddress::parse(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    const int width = address->is_v4() ? 32 : 128;
    int bits = width;
    if (slash != std::string_view::npos)
    {
        const auto digits = text.substr(slash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || bits < 0 || bits > width)
            return std::nullopt;
    }
    // Shifts an IPv4 prefix past the 96 mapped bits: /8 becomes 8 + 128 - 32 = 104.
    AddressRange range{*address, bits + 128 - width};
    // Host bits given are ignored: 10.1.2.3/8 is 10.0.0.0/8.
    for (int bit = range.prefix; bit < 128; ++bit)
        range.first.bytes[static_cast<size_t>(bit / 8)] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    return range;
}

bool AddressRange::contains(const NetworkAddress& address) const
{
    const auto whole = static_cast<size_t>(prefix / 8);
    if (std::memcmp(first.bytes.data(), address.bytes.data(), whole) != 0)
        return false;
    // Has to return before the partial byte is read: at prefix 128, whole is 16, one past the end.
    if (prefix % 8 == 0)
        return true;
    // Keeps the leading bits of the partial byte: a remainder of 4 gives 0xf0.
    const auto mask = static_cast<unsigned char>(0xff00u >> (prefix % 8));
    return (first.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

std::string address_budget_key(const std::string& address)
{
    auto parsed = NetworkAddress::parse(address);
    if (!parsed)
        return address;
    if (parsed->is_v4())
        return parsed->text();
    // Clears the lower 64 bits, so 2001:db8::1 and 2001:db8::2 share the key "2001:db8::/64".
    std::fill(parsed->bytes.begin() + 8, parsed->bytes.end(), 0);
    return parsed->text() + "/64";
}
} // namespace vantrel::server

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::server
{
// An IPv4 or IPv6 address in 16 bytes (IPv4 as IPv4-mapped IPv6), so that one comparison
// serves both, and the two spellings of one IPv4 address are one address.
struct NetworkAddress
{
    std::array<unsigned char, 16> bytes{};

    // The plain forms only: no port, no brackets, no zone, no surrounding space.
    static std::optional<NetworkAddress> parse(std::string_view text);
    bool is_v4() const;
    // Dotted for IPv4 (mapped or not), RFC 5952 for IPv6.
    std::string text() const;
};

// An address or a CIDR range: "10.0.0.0/8", "2001:db8::/32", "127.0.0.1".
struct AddressRange
{
    NetworkAddress first;
    int prefix = 128; // of the 16 bytes: an IPv4 /8 is 104

    static std::optional<AddressRange> parse(std::string_view text);
    bool contains(const NetworkAddress& address) const;
};

// What a per-address budget is keyed by: an IPv4 address itself, an IPv6 address its /64
// (one subscriber's network, commonly, which its owner can rotate through at will). Text
// that is no address is its own key.
std::string address_budget_key(const std::string& address);
} // namespace vantrel::server

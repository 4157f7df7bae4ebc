/*
 * Reads the trusted proxies into address ranges once, then finds a request's caller by splitting
 * X-Forwarded-For into hops and walking them back from the peer. The ranges do not change after
 * construction, and the hops are views into the caller's fields, valid only while those live.
 */
#include "api/ForwardedFor.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace vantrel::server
{
namespace
{
std::string_view trimmed(std::string_view text)
{
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Every hop of every field, left to right.
std::vector<std::string_view> hops_of(const std::vector<std::string>& fields)
{
    std::vector<std::string_view> hops;
    for (const std::string_view field : fields)
        for (size_t start = 0;;)
        {
            const auto comma = field.find(',', start);
            // On the last piece comma is npos, and substr cuts the huge count down to what is
            // left; after a trailing comma start equals the size, which substr still takes, giving
            // an empty hop.
            hops.push_back(trimmed(field.substr(start, comma - start)));
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
    return hops;
}
} // namespace

TrustedProxies::TrustedProxies(const std::vector<std::string>& given)
{
    for (const auto& text : given)
    {
        const auto range = AddressRange::parse(text);
        if (!range)
            throw std::invalid_argument("--trusted-proxy takes an IP address or a CIDR range, not "
                                        + text.substr(0, 64));
        ranges.push_back(*range);
    }
}

bool TrustedProxies::trusts(const NetworkAddress& address) const
{
    return std::ranges::any_of(ranges, [&](const AddressRange& range) { return range.contains(address); });
}

std::string TrustedProxies::client_of(const std::string& peer, const std::vector<std::string>& forwarded_for) const
{
    const auto peer_address = NetworkAddress::parse(peer);
    if (!peer_address)
        return peer;
    auto believed = *peer_address;
    if (!trusts(believed))
        return believed.text();
    const auto hops = hops_of(forwarded_for);
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop)
    {
        const auto address = NetworkAddress::parse(*hop);
        if (!address)
            break;
        // Set before the test, so that the first untrusted hop is itself the answer; testing first
        // would return the proxy that reported it.
        believed = *address;
        if (!trusts(believed))
            break;
    }
    return believed.text();
}
} // namespace vantrel::server

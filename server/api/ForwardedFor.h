#pragma once

#include "domain/NetworkAddress.h"

#include <string>
#include <vector>

namespace vantrel::server
{
// The peers whose X-Forwarded-For is believed (--trusted-proxy: our own proxies), and so
// the address a request comes from, which the per-address budgets count.
class TrustedProxies
{
public:
    TrustedProxies() = default;
    // Addresses or CIDR ranges; throws std::invalid_argument naming one that is neither.
    explicit TrustedProxies(const std::vector<std::string>& ranges);

    bool trusts(const NetworkAddress& address) const;

    // The caller's address, in one spelling. From a peer not trusted: the peer, whatever
    // it claims. From a trusted one: walking the X-Forwarded-For fields (in the order
    // they came) from the right, the first address not itself trusted (each proxy
    // appends whom it heard from, so only what our proxies wrote is known true); the
    // leftmost when all are ours; and the last address believed when the walk meets
    // something that is no address, since what lies left of it is the client's to write.
    std::string client_of(const std::string& peer, const std::vector<std::string>& forwarded_for) const;

private:
    std::vector<AddressRange> ranges;
};
} // namespace vantrel::server

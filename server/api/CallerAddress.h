#pragma once

#include <string>
#include <string_view>

namespace vantrel::server
{
// Whom a connection's remote address stands for, as the cap on connections per caller
// counts them.
struct CallerAddress
{
    std::string key;       // the IPv4 address; an IPv6 one by its /64, which one host often holds whole
    bool loopback = false; // any caller on this machine
};

// From the text of an address as Asio prints it; an IPv4 address mapped into IPv6 counts
// as itself.
CallerAddress caller_address(std::string_view address);
} // namespace vantrel::server

/*
 * Decides whether a page origin may be loaded, giving a message when it may not.
 * page_origin_refusal parses the text and then splits on the host: a remote one needs https, while
 * for a loopback one the kernel's TCP tables are searched for the users listening there. That
 * search lists the addresses a listener could be bound to, then matches them against the listening
 * rows of the IPv4 and IPv6 tables.
 */
#include "editor/PageOrigin.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vantrel
{
namespace
{
struct Origin
{
    std::string scheme;
    std::string host; // without brackets
    std::uint16_t port = 0;
};

std::optional<Origin> parse_origin(const std::string& text)
{
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string::npos)
        return std::nullopt;
    Origin origin{text.substr(0, scheme_end), {}, 0};
    auto authority = text.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    std::string port_text;
    // An IPv6 host contains colons itself, so its port is looked for only after the closing
    // bracket.
    if (authority.starts_with('['))
    {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        origin.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            port_text = authority.substr(close + 2);
    }
    else
    {
        const auto colon = authority.rfind(':');
        origin.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port_text = authority.substr(colon + 1);
    }
    if (port_text.empty())
        origin.port = origin.scheme == "https" ? 443 : 80;
    else
    {
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), origin.port);
        // The end check refuses trailing text such as "80x"; from_chars itself reports 65536 as
        // out of range for the 16-bit port.
        if (error != std::errc() || end != port_text.data() + port_text.size() || origin.port == 0)
            return std::nullopt;
    }
    return origin;
}

// Names are not resolved: apart from "localhost", only numeric addresses can count as loopback,
// and any other name must meet the https rule.
bool is_loopback_host(const std::string& host)
{
    in_addr v4{};
    in6_addr v6{};
    if (host == "localhost")
        return true;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The addresses a connection to host may reach, in both families.
struct Reachable
{
    std::vector<in_addr> v4;
    std::vector<in6_addr> v6;
};

Reachable reachable_addresses(const std::string& host)
{
    Reachable reachable;
    in_addr v4{};
    in6_addr v6{};
    in_addr any4{};
    // A socket bound to the wildcard address also receives loopback connections, so both wildcards
    // are candidates whatever the host.
    reachable.v4.push_back(any4);
    reachable.v6.push_back(in6addr_any);
    const auto add_v4 = [&](const in_addr& address) {
        reachable.v4.push_back(address);
        in6_addr mapped{};
        mapped.s6_addr[10] = 0xff;
        mapped.s6_addr[11] = 0xff;
        std::memcpy(&mapped.s6_addr[12], &address, 4);
        reachable.v6.push_back(mapped);
    };
    if (host == "localhost")
    {
        inet_pton(AF_INET, "127.0.0.1", &v4);
        add_v4(v4);
        reachable.v6.push_back(in6addr_loopback);
    }
    else if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        add_v4(v4);
    else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        reachable.v6.push_back(v6);
    return reachable;
}

// The kernel prints each 32-bit word of an address as a host-order hex number.
template <size_t Words>
std::optional<std::array<uint32_t, Words>> parse_words(std::string_view hex)
{
    if (hex.size() != Words * 8)
        return std::nullopt;
    std::array<uint32_t, Words> words{};
    for (size_t i = 0; i < Words; ++i)
    {
        const auto part = hex.substr(i * 8, 8);
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), words[i], 16);
        if (error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
    }
    return words;
}

// Compared as text with the state column, so the digits and upper case must match the kernel's
// output.
constexpr const char* listening_state = "0A";

// Appends one uid for each matching row, so a user with several listeners appears repeatedly. A
// table that cannot be opened adds nothing.
template <typename Address, size_t Words>
void collect_owners(const char* table, const std::vector<Address>& reachable, std::uint16_t port,
                    std::vector<uid_t>& owners)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        uid_t uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)
            || state != listening_state)
            continue;
        const auto colon = local.find(':');
        unsigned local_port = 0;
        if (colon == std::string::npos
            || std::from_chars(local.data() + colon + 1, local.data() + local.size(), local_port, 16).ec != std::errc()
            || local_port != port)
            continue;
        const auto words = parse_words<Words>(std::string_view(local).substr(0, colon));
        if (!words)
            continue;
        Address address{};
        std::memcpy(&address, words->data(), sizeof address);
        for (const auto& candidate : reachable)
            if (std::memcmp(&candidate, &address, sizeof address) == 0)
            {
                owners.push_back(uid);
                break;
            }
    }
}
} // namespace

std::vector<uid_t> loopback_listener_owners(const std::string& host, std::uint16_t port)
{
    const auto reachable = reachable_addresses(host);
    std::vector<uid_t> owners;
    // The word count must match the address type, one for IPv4's 4 bytes and four for IPv6's 16,
    // because collect_owners copies sizeof address bytes from the words.
    collect_owners<in_addr, 1>("/proc/net/tcp", reachable.v4, port, owners);
    collect_owners<in6_addr, 4>("/proc/net/tcp6", reachable.v6, port, owners);
    return owners;
}

std::optional<std::string> page_origin_refusal(const std::string& text)
{
    const auto origin = parse_origin(text);
    if (!origin || (origin->scheme != "http" && origin->scheme != "https"))
        return fmt::format("The page address {} is not a web address.", text);
    if (!is_loopback_host(origin->host))
    {
        if (origin->scheme != "https")
            return fmt::format("The page at {} is not served over https, so it could be read or changed on the way.",
                               text);
        return std::nullopt;
    }
#ifdef __linux__
    const auto owners = loopback_listener_owners(origin->host, origin->port);
    // An empty list is a refusal too, so unreadable tables never count as permission.
    if (owners.empty())
        return fmt::format("Nothing answers at {} yet. Start the Vantrel service, then retry.", text);
    // One foreign listener is enough: with owners 1000 and 1001, user 1000 is refused and told
    // about 1001. Root's sockets count as foreign to an ordinary user.
    for (const auto owner : owners)
        if (owner != ::getuid())
            return fmt::format("The program answering at {} belongs to another user (uid {}), so Vantrel does not "
                               "show it. Stop it and start the Vantrel service, then retry.",
                               text, owner);
#endif
    return std::nullopt;
}
} // namespace vantrel

// Who a request comes from behind our proxies: X-Forwarded-For believed from trusted
// peers only, read from the right; IPv6 callers counted by their /64.
#include "ServerHarness.h"

#include "api/ForwardedFor.h"
#include "app/Settings.h"
#include "domain/NetworkAddress.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantrel::testing
{
namespace
{
struct ForwardedCase
{
    const char* peer;
    std::vector<std::string> fields; // X-Forwarded-For fields, in the order they came
    const char* caller;
};

TEST(ForwardedFor, TheCallerIsTheRightmostAddressNotTrusted)
{
    const server::TrustedProxies trusted({"127.0.0.1", "10.0.0.0/8", "2001:db8:ffff::/48"});
    const std::vector<ForwardedCase> cases = {
        {"203.0.113.5", {"198.51.100.1"}, "203.0.113.5"}, // not ours: the header is ignored
        {"127.0.0.2", {"198.51.100.1"}, "127.0.0.2"},     // 127.0.0.1 alone is ours
        {"127.0.0.1", {}, "127.0.0.1"},
        {"127.0.0.1", {""}, "127.0.0.1"},
        {"127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"127.0.0.1", {"192.0.2.66, 198.51.100.1, 10.1.2.3"}, "198.51.100.1"},     // a forged left part
        {"127.0.0.1", {"192.0.2.66", "198.51.100.1", "10.1.2.3"}, "198.51.100.1"}, // several fields
        {"127.0.0.1", {"  198.51.100.1 ,\t10.0.0.1  "}, "198.51.100.1"},
        {"127.0.0.1", {"10.0.0.1, 10.0.0.2"}, "10.0.0.1"},            // all ours: the first
        {"127.0.0.1", {"198.51.100.1, not-an-address"}, "127.0.0.1"}, // garbage from our side
        {"127.0.0.1", {"10.0.0.9, unknown"}, "127.0.0.1"},
        {"127.0.0.1", {"garbage, 198.51.100.1"}, "198.51.100.1"}, // garbage the client wrote
        {"127.0.0.1", {"unknown, 10.0.0.7"}, "10.0.0.7"},
        {"127.0.0.1", {"198.51.100.1:4242"}, "127.0.0.1"},          // no ports
        {"127.0.0.1", {"[2001:db8::1]"}, "127.0.0.1"},              // no brackets
        {"127.0.0.1", {"fe80::1%eth0"}, "127.0.0.1"},               // no zones
        {"127.0.0.1", {"198.51.100.1,,10.0.0.1"}, "10.0.0.1"},      // the last hop believed
        {"127.0.0.1", {"2001:DB8:0:1:0:0:0:7"}, "2001:db8:0:1::7"}, // one spelling
        {"127.0.0.1", {"::ffff:198.51.100.1"}, "198.51.100.1"},
        {"::ffff:127.0.0.1", {"198.51.100.1"}, "198.51.100.1"}, // a mapped peer
        {"::ffff:203.0.113.5", {"198.51.100.1"}, "203.0.113.5"},
        {"2001:db8:ffff:1::1", {"2001:db8:1:2::3, 2001:db8:ffff::2"}, "2001:db8:1:2::3"},
        {"2001:db8:fffe::1", {"198.51.100.1"}, "2001:db8:fffe::1"},
        {"not an address", {"198.51.100.1"}, "not an address"},
    };
    for (const auto& [peer, fields, caller] : cases)
    {
        std::string shown;
        for (const auto& field : fields)
            shown += "[" + field + "]";
        EXPECT_EQ(trusted.client_of(peer, fields), caller) << peer << " " << shown;
    }
    EXPECT_EQ(server::TrustedProxies().client_of("127.0.0.1", {"198.51.100.1"}), "127.0.0.1") << "none trusted";
}

TEST(ForwardedFor, AnIpv6CallerIsCountedByItsSlash64)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"198.51.100.7", "198.51.100.7"},
        {"::ffff:198.51.100.7", "198.51.100.7"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2:0:0:0:2", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, key] : cases)
        EXPECT_EQ(server::address_budget_key(address), key) << address;
}

TEST(ForwardedFor, TrustedProxiesAreAddressesOrRanges)
{
    for (const auto* good : {"127.0.0.1", "10.0.0.0/8", "10.1.2.3/8", "0.0.0.0/0", "::1", "2001:db8::/32", "::/0"})
    {
        const char* arguments[] = {"vantrel-server", "--trusted-proxy", good, "--trusted-proxy", "192.0.2.1"};
        const auto settings = server::parse_command_line(5, arguments).settings;
        EXPECT_EQ(settings.trusted_proxies, (std::vector<std::string>{good, "192.0.2.1"})) << good;
    }
    for (const auto* bad : {"", "proxy.example", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/8x", "10.0.0.0/-1",
                            "2001:db8::/129", "10.0.0", "[::1]", "127.0.0.1:80", "127.0.0.1 "})
    {
        const char* arguments[] = {"vantrel-server", "--trusted-proxy", bad};
        EXPECT_THROW(server::parse_command_line(3, arguments), std::invalid_argument) << "[" << bad << "]";
    }
    // A range takes in what it names and nothing beside it.
    const server::TrustedProxies ranges({"10.1.2.3/8", "2001:db8:ff00::/40"});
    for (const auto& [address, inside] : std::vector<std::pair<const char*, bool>>{{"10.0.0.0", true},
                                                                                   {"10.255.255.255", true},
                                                                                   {"11.0.0.0", false},
                                                                                   {"9.255.255.255", false},
                                                                                   {"::ffff:10.9.9.9", true},
                                                                                   {"::a00:1", false},
                                                                                   {"2001:db8:ff12::1", true},
                                                                                   {"2001:db8:fe00::1", false}})
        EXPECT_EQ(ranges.trusts(*server::NetworkAddress::parse(address)), inside) << address;
}

// Sign-ups of callers a trusted proxy forwards, two a caller: each has a budget of its
// own, one IPv6 /64 is one caller, and a forged address put in front gains nothing.
// Without a trusted proxy the same headers are ignored.
TEST(ForwardedFor, ForwardedCallersHaveBudgetsOfTheirOwn)
{
    for (const bool trusted : {true, false})
    {
        ServerHarness harness({.adjust = [&](server::Settings& settings) {
            settings.limits.sign_ups_per_address = 2;
            if (trusted)
                settings.trusted_proxies = {"127.0.0.1"};
        }});
        int made = 0;
        const auto sign_up = [&](const std::string& forwarded_for) {
            const nlohmann::json credentials{{"email", "forwarded-" + std::to_string(++made) + "@example.org"},
                                             {"password", "correct horse battery"}};
            const auto answer = harness.http()->Post("/api/v1/accounts", {{"X-Forwarded-For", forwarded_for}},
                                                     credentials.dump(), "application/json");
            return answer ? answer->status : 0;
        };
        const std::vector<std::pair<std::string, int>> steps = {
            {"198.51.100.1", 201},
            {"198.51.100.1", 201},
            {"198.51.100.1", 429},
            {"198.51.100.2", 201},
            {"198.51.100.9, 198.51.100.1", 429}, // a fresh address in front of the spent one
            {"2001:db8:1:2::1", 201},
            {"2001:db8:1:2::2", 201},
            {"2001:db8:1:2:ffff:ffff:ffff:3", 429}, // the same /64
            {"2001:db8:1:3::1", 201},
        };
        for (const auto& [forwarded_for, status] : steps)
            EXPECT_EQ(sign_up(forwarded_for), trusted ? status : 201)
                << forwarded_for << (trusted ? " from a trusted proxy" : " from a peer not trusted");
    }
}
} // namespace
} // namespace vantrel::testing

/*
 * Puts real listening sockets on loopback ports and checks which page origins page_origin_refusal
 * turns down, so the answers depend on live ports. A refusal is an optional text: no value means
 * the origin is allowed, otherwise the tests look for a fragment of the reason. One test runs a
 * table of origins against listeners of this process; the other uses a listener owned by another
 * uid.
 */
#include "editor/PageOrigin.h"
#include "support/ForeignListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::testing
{
namespace
{
// A listener of this process's own on a loopback address; its port.
struct OwnListener
{
    explicit OwnListener(bool ipv6 = false) : fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // The zeroed storage leaves the port at 0, so the kernel picks a free one, and getsockname
        // below writes the chosen port back into the same storage.
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (ipv6)
        {
            auto& address = reinterpret_cast<sockaddr_in6&>(storage);
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            length = sizeof address;
        }
        else
        {
            auto& address = reinterpret_cast<sockaddr_in&>(storage);
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof address;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
            throw std::runtime_error("cannot listen");
        port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                          : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    }
    ~OwnListener() { ::close(fd); }
    int fd;
    int port = 0;
};
} // namespace

TEST(PageOrigin, OnlyThisUsersLoopbackServiceOrHttps)
{
    // Both listeners have to stay open until the loop ends, because the cases are judged against
    // the sockets open at that moment.
    const OwnListener own;
    const OwnListener own_v6(true);
    int free_port = 0;
    {
        // The scope closes this listener at once, which leaves a port number that was free a
        // moment ago and that this test no longer listens on.
        const OwnListener gone;
        free_port = gone.port;
    }
    struct Case
    {
        std::string origin;
        std::optional<std::string> refusal; // part of the reason; empty: allowed
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:" + std::to_string(own.port), std::nullopt},
        {"http://localhost:" + std::to_string(own.port), std::nullopt},
        {"http://[::1]:" + std::to_string(own_v6.port), std::nullopt},
        {"http://127.0.0.1:" + std::to_string(free_port), "Nothing answers"},
        {"https://app.example.org", std::nullopt},
        {"http://app.example.org", "not served over https"},
        {"http://127.0.0.2:" + std::to_string(own.port), "Nothing answers"}, // the listener is on 127.0.0.1 only
        {"ftp://127.0.0.1", "not a web address"},
        {"127.0.0.1:47901", "not a web address"},
    };
    for (const auto& c : cases)
    {
        const auto refusal = page_origin_refusal(c.origin);
        // For an origin allowed by mistake, value_or gives an empty string that lacks the expected
        // fragment, so the case fails without reading an empty optional.
        if (!c.refusal)
            EXPECT_FALSE(refusal) << c.origin << ": " << refusal.value_or("");
        else
            EXPECT_NE(refusal.value_or("").find(*c.refusal), std::string::npos)
                << c.origin << ": " << refusal.value_or("(allowed)");
    }
}

// Another local user who binds the page's port while the service is down gets neither
// the page's trust nor a connection.
TEST(PageOrigin, AListenerOfAnotherUserIsRefused)
{
    // Port 0 stands for a listener that could not be set up, and the test is then skipped, not
    // failed.
    ForeignListener foreign;
    if (foreign.port() == 0)
        GTEST_SKIP() << "needs root to listen as another user";
    const auto origin = "http://127.0.0.1:" + std::to_string(foreign.port());
    EXPECT_EQ(loopback_listener_owners("127.0.0.1", static_cast<uint16_t>(foreign.port())),
              std::vector<uid_t>{foreign.owner()});
    const auto refusal = page_origin_refusal(origin);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("another user (uid 65534)"), std::string::npos) << *refusal;
    // Checked last so that the count covers both the owner lookup and the refusal.
    EXPECT_EQ(foreign.connections(), 0);
}
} // namespace vantrel::testing

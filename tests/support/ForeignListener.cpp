/*
 * Runs a TCP listener in a forked child under another user and lets the parent count its
 * connections. One pipe brings back the port once, the other a byte per accepted connection. The
 * constructor waits for the port, connections() collects the bytes without blocking, and the
 * destructor kills and reaps the child.
 */
#include "support/ForeignListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::testing
{
ForeignListener::ForeignListener()
{
    if (::geteuid() != 0)
        return;
    int port_pipe[2];
    int report_pipe[2];
    if (::pipe2(port_pipe, O_CLOEXEC) != 0 || ::pipe2(report_pipe, O_CLOEXEC) != 0)
        return;
    child = ::fork();
    // The group is changed before the user, because after setuid the child would no longer have
    // the right to change it.
    if (child == 0)
    {
        // Only async-signal-safe calls from here: the parent may have threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the address is 0, so the kernel picks a free one and getsockname reads it
        // back.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ::_exit(1);
        const int port = ntohs(address.sin_port);
        if (::write(port_pipe[1], &port, sizeof port) != sizeof port)
            ::_exit(1);
        for (;;)
        {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0)
            {
                const char seen_one = 'c';
                if (::write(report_pipe[1], &seen_one, 1) != 1)
                    ::_exit(1);
                ::close(connection);
            }
        }
    }
    ::close(port_pipe[1]);
    ::close(report_pipe[1]);
    report_fd = report_pipe[0];
    int port = 0;
    // If the child exits early, read returns 0 and the port stays 0. This relies on the parent
    // having closed its own write end, or the read would wait forever.
    if (child > 0 && ::read(port_pipe[0], &port, sizeof port) == sizeof port)
        listening_port = port;
    ::close(port_pipe[0]);
    ::fcntl(report_fd, F_SETFL, O_NONBLOCK);
}

ForeignListener::~ForeignListener()
{
    if (child > 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    if (report_fd >= 0)
        ::close(report_fd);
}

int ForeignListener::connections()
{
    char buffer[64];
    // With 70 bytes waiting, the reads give 64, then 6, then fail and end the loop. Without a
    // child the descriptor is -1 and the count stays 0.
    for (ssize_t n; (n = ::read(report_fd, buffer, sizeof buffer)) > 0;)
        seen += static_cast<int>(n);
    return seen;
}
} // namespace vantrel::testing

#pragma once

#include <sys/types.h>

namespace vantrel::testing
{
// A TCP listener on 127.0.0.1 owned by another user ("nobody"), in a child process that
// counts the connections it is offered. Needs root to change user; port() is 0 otherwise.
class ForeignListener
{
public:
    ForeignListener();
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    int port() const { return listening_port; }
    uid_t owner() const { return 65534; }
    // Connections the child has accepted so far.
    int connections();

private:
    pid_t child = -1;
    int report_fd = -1;
    int listening_port = 0;
    int seen = 0;
};
} // namespace vantrel::testing

#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::testing
{
// A TCP relay on 127.0.0.1 to a real server, which can be told to stop forwarding while
// every connection stays open: to its clients, a server that stalls (a frozen relay or
// balancer, a peer that hangs). While stalled it accepts nothing either, though the
// kernel still completes the handshakes it queues.
class StallingRelay
{
public:
    StallingRelay(const std::string& host, int port);
    ~StallingRelay();
    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    int port() const { return listening_port; }
    void stall();
    void resume();
    // Bytes clients sent that wait, unforwarded, at the relay.
    size_t held_bytes() const;

    // A postgresql:// URL through the relay to the server it names.
    static std::pair<std::string, int> host_and_port(const std::string& url);
    std::string url_through(const std::string& url) const;

private:
    void relay();
    void wake() const;

    int listener = -1;
    int listening_port = 0;
    int wake_pipe[2] = {-1, -1};
    std::string target_host;
    int target_port = 0;
    std::atomic<bool> stalled{false};
    std::atomic<bool> ending{false};
    mutable std::mutex mutex;
    std::vector<std::pair<int, int>> pairs; // (client side, server side)
    std::thread worker;
};
} // namespace vantrel::testing

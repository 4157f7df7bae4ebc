#include "StallingRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace vantrel::testing
{
namespace
{
int connect_to(const std::string& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}
} // namespace

std::pair<std::string, int> StallingRelay::host_and_port(const std::string& url)
{
    const auto at = url.find('@');
    const auto start = at == std::string::npos ? url.find("://") + 3 : at + 1;
    const auto colon = url.find(':', start);
    const auto slash = url.find('/', start);
    if (colon == std::string::npos || colon > slash)
        throw std::invalid_argument("the relay needs a URL with a host and a port: " + url);
    return {url.substr(start, colon - start), std::stoi(url.substr(colon + 1, slash - colon - 1))};
}

std::string StallingRelay::url_through(const std::string& url) const
{
    const auto at = url.find('@');
    const auto start = at == std::string::npos ? url.find("://") + 3 : at + 1;
    return url.substr(0, start) + "127.0.0.1:" + std::to_string(listening_port) + url.substr(url.find('/', start));
}

StallingRelay::StallingRelay(const std::string& host, int port) : target_host(host), target_port(port)
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(wake_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("the relay cannot listen");
    listening_port = ntohs(address.sin_port);
    worker = std::thread([this] { relay(); });
}

StallingRelay::~StallingRelay()
{
    ending = true;
    wake();
    worker.join();
    for (const auto& [client, server] : pairs)
    {
        ::close(client);
        ::close(server);
    }
    ::close(listener);
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
}

void StallingRelay::wake() const
{
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(wake_pipe[1], &byte, 1);
}

void StallingRelay::stall()
{
    stalled = true;
    wake();
}

void StallingRelay::resume()
{
    stalled = false;
    wake();
}

size_t StallingRelay::held_bytes() const
{
    const std::scoped_lock lock(mutex);
    size_t held = 0;
    for (const auto& [client, server] : pairs)
    {
        int waiting = 0;
        if (::ioctl(client, FIONREAD, &waiting) == 0)
            held += static_cast<size_t>(waiting);
    }
    return held;
}

void StallingRelay::relay()
{
    std::vector<char> buffer(64 * 1024);
    while (!ending)
    {
        std::vector<pollfd> watched{{wake_pipe[0], POLLIN, 0}};
        std::vector<std::pair<int, int>> now;
        if (!stalled)
        {
            watched.push_back({listener, POLLIN, 0});
            const std::scoped_lock lock(mutex);
            now = pairs;
            for (const auto& [client, server] : now)
            {
                watched.push_back({client, POLLIN, 0});
                watched.push_back({server, POLLIN, 0});
            }
        }
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents != 0)
        {
            char drained[64];
            [[maybe_unused]] const auto got = ::read(wake_pipe[0], drained, sizeof drained);
            continue;
        }
        if (watched[1].revents != 0)
        {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client < 0 ? -1 : connect_to(target_host, target_port);
            if (server >= 0)
            {
                const std::scoped_lock lock(mutex);
                pairs.emplace_back(client, server);
            }
            else if (client >= 0)
                ::close(client);
        }
        for (size_t i = 0; i < now.size(); ++i)
        {
            const auto [client, server] = now[i];
            bool open = true;
            for (const auto& [from, to, index] : {std::tuple{client, server, 2 + 2 * i}, {server, client, 3 + 2 * i}})
            {
                if (!open || watched[index].revents == 0)
                    continue;
                const auto got = ::recv(from, buffer.data(), buffer.size(), 0);
                open = got > 0 && send_all(to, buffer.data(), static_cast<size_t>(got));
            }
            if (!open)
            {
                const std::scoped_lock lock(mutex);
                std::erase(pairs, now[i]);
                ::close(client);
                ::close(server);
            }
        }
    }
}
} // namespace vantrel::testing

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vantrel
{
// Whether the editor may load its page from `origin` and so hand it the socket key: a
// loopback origin only while every socket listening at it belongs to this user (another
// local user could otherwise stand in for a stopped service); any other origin only over
// https. Empty when it may; otherwise the reason, in words for the user.
std::optional<std::string> page_origin_refusal(const std::string& origin);

// The owners of the TCP sockets listening at `port` that would answer a connection to
// `host` (a loopback name or address): those bound to it or to the wildcard address.
std::vector<uid_t> loopback_listener_owners(const std::string& host, std::uint16_t port);
} // namespace vantrel

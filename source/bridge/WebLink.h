#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel
{
inline constexpr size_t web_link_max_length = 2048;

// The link as it is handed to the system: an http or https URL, re-serialised with every
// byte that is not plain URL text percent-encoded. Empty when the text is no such URL
// (another scheme, no host, control characters, user info, or too long).
std::optional<std::string> safe_web_link(std::string_view text);

// Opens a web link with the system's opener, started directly with the URL as its only
// argument; nothing passes through a shell. False when refused or not started.
bool open_web_link(std::string_view text);
} // namespace vantrel

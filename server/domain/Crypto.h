#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::server
{
// Thin wrappers over libsodium; every byte string is a std::string of raw bytes.
std::string random_bytes(size_t count);
std::string to_hex(std::string_view bytes);
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string base64url(std::string_view bytes);
std::optional<std::string> from_base64url(std::string_view text);
// Compares without leaking where the first difference is.
bool equal_in_constant_time(std::string_view a, std::string_view b);
} // namespace vantrel::server

#pragma once

#include <string>
#include <string_view>

namespace vantrel::server
{
// Argon2id (libsodium's crypto_pwhash_str, interactive limits) in its encoded form.
std::string hash_password(std::string_view password);
bool password_matches(const std::string& encoded_hash, std::string_view password);
} // namespace vantrel::server

#pragma once

#include <chrono>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

namespace vantrel::server
{
// Argon2id (libsodium's crypto_pwhash_str, interactive limits) in its encoded form.
std::string hash_password(std::string_view password);
bool password_matches(const std::string& encoded_hash, std::string_view password);

// Bounds how many Argon2 computations (64 MiB each) run at once. A caller that finds no
// free slot within `patience` gets nothing, so a burst is turned away instead of taking
// memory.
class PasswordWork
{
public:
    PasswordWork(int slots, std::chrono::milliseconds patience);

    std::optional<std::string> hash(std::string_view password);
    std::optional<bool> matches(const std::string& encoded_hash, std::string_view password);

private:
    class Slot;
    std::counting_semaphore<1024> slots;
    std::chrono::milliseconds patience;
};
} // namespace vantrel::server

/*
 * Wraps the libsodium calls that the tokens, links and rate limits build on. Inputs are views of
 * raw bytes and results are owned strings, so digests may contain zero bytes and must not be
 * treated as C strings. The functions that draw random bytes or hash initialise the library first.
 */
#include "domain/Crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace vantrel::server
{
namespace
{
void ensure_sodium()
{
    // A static local is initialised once even when threads race here. sodium_init returns 1 when
    // it has already run, hence the test for >= 0; a failure is remembered and throws on every
    // later call.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium failed to initialise");
}
} // namespace

std::string random_bytes(size_t count)
{
    ensure_sodium();
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), count);
    return bytes;
}

std::string to_hex(std::string_view bytes)
{
    // One byte extra for the terminating zero that sodium_bin2hex writes and pop_back removes: 32
    // bytes need 65 here and give 64 digits.
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    hex.pop_back();
    return hex;
}

std::string sha256(std::string_view data)
{
    ensure_sodium();
    std::string digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return digest;
}

std::string hmac_sha256(std::string_view key, std::string_view data)
{
    ensure_sodium();
    crypto_auth_hmacsha256_state state;
    // The multi-part calls accept a key of any length, while the one-shot function expects exactly
    // 32 bytes.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
    return mac;
}

std::string base64url(std::string_view bytes)
{
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    // The reported length includes the terminating zero, so 32 bytes reserve 44 characters and
    // keep 43.
    text.resize(text.find('\0'));
    return text;
}

std::optional<std::string> from_base64url(std::string_view text)
{
    // Decoded data is never longer than its text, so this size is enough; it is cut to the real
    // length below.
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    // With no ignored characters and no end pointer, the whole text must decode: padding, spaces
    // or trailing characters give an empty result.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING)
        != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

bool equal_in_constant_time(std::string_view a, std::string_view b)
{
    // The size test also keeps sodium_memcmp from reading past the shorter input.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}
} // namespace vantrel::server

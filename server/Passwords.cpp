/*
 * Hashes and verifies passwords with libsodium; the salt and cost settings travel inside the
 * encoded text, so verification needs nothing else.
 */
#include "server/Passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace vantrel::server
{
std::string hash_password(std::string_view password)
{
    // Repeated calls are cheap: sodium_init returns 1 once the library is ready, and just negative
    // values mean failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
    char encoded[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(encoded, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return encoded;
}

bool password_matches(const std::string& encoded_hash, std::string_view password)
{
    return crypto_pwhash_str_verify(encoded_hash.c_str(), password.data(), password.size()) == 0;
}
} // namespace vantrel::server

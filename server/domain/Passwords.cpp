/*
 * Hashes and verifies passwords, with PasswordWork limiting how many computations run together.
 * Its two methods hold a Slot for the length of one computation and return empty when none came
 * free in time, which callers must keep apart from a wrong password.
 */
#include "domain/Passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace vantrel::server
{
std::string hash_password(std::string_view password)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
    char encoded[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(encoded, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("password hashing ran out of memory");
    // The encoded text holds the random salt and the cost parameters, so verifying needs nothing
    // else, and hashing one password twice gives different texts.
    return encoded;
}

bool password_matches(const std::string& encoded_hash, std::string_view password)
{
    return crypto_pwhash_str_verify(encoded_hash.c_str(), password.data(), password.size()) == 0;
}

// Holds one semaphore slot for its lifetime, so it is given back even when hashing throws. It
// cannot be copied, as each copy would release the same slot again.
class PasswordWork::Slot
{
public:
    explicit Slot(PasswordWork& work) : owner(work), held(work.slots.try_acquire_for(work.patience)) {}
    ~Slot()
    {
        // Releasing after a timed-out wait would raise the count above the configured limit.
        if (held)
            owner.slots.release();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return held; }

private:
    PasswordWork& owner;
    bool held;
};

// The count must lie between 0 and 1024, the semaphore's bounds.
PasswordWork::PasswordWork(int count, std::chrono::milliseconds wait) : slots(count), patience(wait) {}

std::optional<std::string> PasswordWork::hash(std::string_view password)
{
    const Slot slot(*this);
    if (!slot)
        return std::nullopt;
    return hash_password(password);
}

std::optional<bool> PasswordWork::matches(const std::string& encoded_hash, std::string_view password)
{
    // With 4 slots and a patience of 2000 ms, a fifth concurrent caller waits up to two seconds
    // here and then gets an empty result.
    const Slot slot(*this);
    if (!slot)
        return std::nullopt;
    return password_matches(encoded_hash, password);
}
} // namespace vantrel::server

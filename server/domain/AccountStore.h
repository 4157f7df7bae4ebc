#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::server
{
struct Account
{
    int64_t id = 0;
    std::string email;
    std::string password_hash;
};

// The accounts, by their one spelling of an address.
class AccountStore
{
public:
    virtual ~AccountStore() = default;

    // Empty when the email is taken.
    virtual std::optional<int64_t> create(const std::string& email, const std::string& password_hash) = 0;
    virtual std::optional<Account> find(const std::string& email) = 0;
    virtual std::optional<Account> find(int64_t account_id) = 0;
    // Revokes every session of the account and opens the one whose refresh token hash is
    // given, all in one transaction; returns its id. Here, beside the hash it replaces,
    // since no session may outlive the old password.
    virtual int64_t change_password(int64_t account_id, const std::string& password_hash,
                                    const std::string& new_token_hash) = 0;
};
} // namespace vantrel::server

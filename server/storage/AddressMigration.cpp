/*
 * Plans the address changes without touching a database: address_changes decides what happens to
 * each account, and set_aside_message words the line for one set aside. An account that keeps an
 * already normalised address yields no change.
 */
#include "storage/AddressMigration.h"

#include "domain/Accounts.h"

#include <map>

namespace vantrel::server
{
std::vector<AddressChange> address_changes(const std::vector<StoredAddress>& accounts)
{
    std::vector<AddressChange> changes;
    std::map<std::string, int64_t> owners;
    for (const auto& account : accounts)
    {
        const auto normalised = Accounts::normalised_email(account.email);
        if (!normalised)
        {
            changes.push_back({account.id, account.email, true, std::nullopt});
            continue;
        }
        // emplace leaves an existing owner in place, so the input must be oldest first. If
        // accounts 1 and 2 normalise alike, 2 finds owner 1 and is set aside with kept_by 1.
        const auto [owner, first] = owners.emplace(*normalised, account.id);
        if (!first)
            changes.push_back(
                {account.id, "set aside " + std::to_string(account.id) + ": " + account.email, true, owner->second});
        else if (*normalised != account.email)
            changes.push_back({account.id, *normalised, false, std::nullopt});
    }
    return changes;
}

std::string set_aside_message(const AddressChange& change, const std::string& old_email)
{
    if (change.kept_by)
        return "vantrel-server: account " + std::to_string(change.id) + " has the address of account "
            + std::to_string(*change.kept_by) + " once spelt alike; account " + std::to_string(*change.kept_by)
            + " keeps it, account " + std::to_string(change.id) + " is set aside as \"" + change.email
            + "\" and its sessions end\n";
    // Only the length is printed, since an address that does not normalise may hold control
    // characters.
    return "vantrel-server: account " + std::to_string(change.id) + "'s address (" + std::to_string(old_email.size())
        + " bytes) is no longer an address; it no longer signs in and its sessions end\n";
}
} // namespace vantrel::server

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::server
{
// The schema step, in both backends, that keeps every account's address in the one
// spelling sign-up and sign-in give it (Accounts::normalised_email), matched exactly.

struct StoredAddress
{
    int64_t id = 0;
    std::string email;
};

// What the step does to one account.
struct AddressChange
{
    int64_t id = 0;
    std::string email;              // its address from now on
    bool set_aside = false;         // it no longer signs in, and its sessions end
    std::optional<int64_t> kept_by; // set aside: the older account whose address it was
};

// Given every account, oldest first, the changes: addresses in their normalised spelling.
// Where two accounts turn out to have one address, the older keeps it, since it had it
// first; the later one is set aside under a name that no address normalises to (it has a
// space in it), keeping its data for an operator to look at. An address that no longer
// normalises at all (a control character, a space within) is left as it is, which no
// sign-in reaches, and set aside too.
std::vector<AddressChange> address_changes(const std::vector<StoredAddress>& accounts);

// The line the step prints for an account set aside.
std::string set_aside_message(const AddressChange& change, const std::string& old_email);
} // namespace vantrel::server

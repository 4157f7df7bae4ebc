/*
 * Keeps the demo credentials in a JSON file and hands them out while they still match the stored
 * account. Each lookup rereads the file, so a changed password or a removed account is noticed on
 * the next call and deletes it. A missing or malformed file yields nothing and is left as it is.
 */
#include "library/DemoOffer.h"

#include "domain/Passwords.h"
#include "storage/PrivateFile.h"

#include <nlohmann/json.hpp>

namespace vantrel::server
{
DemoOffer::DemoOffer(std::filesystem::path offer_file, Storage& store) : file(std::move(offer_file)), storage(store) {}

void DemoOffer::write(const std::filesystem::path& file, const DemoCredentials& credentials,
                      const std::string& password_hash)
{
    write_private_file(
        file,
        nlohmann::json{{"email", credentials.email}, {"password", credentials.password}, {"hash", password_hash}}
            .dump());
}

void DemoOffer::withdraw()
{
    // With an error_code the removal does not throw; a file that stays behind is checked again on
    // the next lookup.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

std::optional<DemoCredentials> DemoOffer::current()
{
    // Held across the read, the comparison and any rewrite or removal. The helpers called below
    // take no lock, which matters because this mutex is not recursive.
    const std::scoped_lock lock(mutex);
    std::error_code missing;
    if (file.empty() || !std::filesystem::exists(file, missing))
        return std::nullopt;
    nlohmann::json offer;
    try
    {
        offer = nlohmann::json::parse(read_private_file(file));
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
    // Checked before the conversions below, which would throw outside the try block.
    if (!offer.is_object() || !offer.contains("email") || !offer["email"].is_string() || !offer.contains("password")
        || !offer["password"].is_string())
        return std::nullopt;
    DemoCredentials credentials{offer["email"], offer["password"]};
    const auto account = storage.accounts().find(credentials.email);
    if (!account)
    {
        withdraw();
        return std::nullopt;
    }
    // The hash the offered password had: a different one means the password was changed.
    // An offer written before hashes were recorded is checked once and then recorded.
    const auto recorded = offer.find("hash");
    if (recorded != offer.end() && recorded->is_string())
    {
        if (recorded->get<std::string>() != account->password_hash)
        {
            withdraw();
            return std::nullopt;
        }
    }
    else if (password_matches(account->password_hash, credentials.password))
        write(file, credentials, account->password_hash);
    else
    {
        withdraw();
        return std::nullopt;
    }
    return credentials;
}
} // namespace vantrel::server

#pragma once

#include "domain/Storage.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::server
{
struct DemoCredentials
{
    std::string email;
    std::string password;
};

// The demo account that the local page may offer, read from its owner-only file; the
// offer is withdrawn (the file removed) once the password no longer signs in.
class DemoOffer
{
public:
    DemoOffer(std::filesystem::path file, Storage& storage);

    std::optional<DemoCredentials> current();
    // Records an offer with the hash its password has now.
    static void write(const std::filesystem::path& file, const DemoCredentials& credentials,
                      const std::string& password_hash);

private:
    void withdraw();

    std::filesystem::path file;
    Storage& storage;
    std::mutex mutex;
};
} // namespace vantrel::server

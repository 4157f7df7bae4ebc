#include "app/ServerKey.h"

#include "domain/Crypto.h"
#include "storage/PrivateFile.h"

#include <stdexcept>

namespace vantrel::server
{
std::string load_or_create_server_key(const std::filesystem::path& path)
{
    constexpr size_t key_size = 32;
    if (!std::filesystem::exists(path))
        write_private_file(path, random_bytes(key_size));
    auto key = read_private_file(path);
    if (key.size() != key_size)
        throw std::runtime_error("server key " + path.string() + " is damaged; remove it to make a new one");
    return key;
}
} // namespace vantrel::server

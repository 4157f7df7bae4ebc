/*
 * Files are replaced by way of a temporary sibling that is written, synced and then renamed over
 * the target, so a failed write leaves the old content in place. Reads load the whole file as raw
 * bytes, with or without tightening its mode first.
 */
#include "storage/PrivateFile.h"

#include "domain/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vantrel::server
{
void write_private_file(const std::filesystem::path& path, std::string_view bytes)
{
    // The random suffix keeps concurrent writers apart, and staying in the target's folder lets
    // rename() replace the file atomically.
    const auto temporary = path.string() + ".tmp-" + to_hex(random_bytes(8));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + temporary);
    size_t written = 0;
    while (written < bytes.size())
    {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // Sync before the rename: otherwise a crash could leave the final name on incomplete data.
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_private_file(const std::filesystem::path& path)
{
    ::chmod(path.c_str(), 0600);
    return read_file(path);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}
const std::filesystem::path& prepare_data_folder(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    // Replace the mode too, since the folder may already exist with wider permissions.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return folder;
}
} // namespace vantrel::server

/*
 * Writes the bytes to a randomly named temporary beside the target, then renames it over the
 * target, so the target's name never points at a half-written file. On POSIX systems the data is
 * synced before the rename. temporary_beside builds the name that is_temporary_file_name
 * recognises, so the two must change together.
 */
#include "base/AtomicFileWrite.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fmt/format.h>
#include <fstream>
#include <ios>
#include <random>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vantrel
{
namespace
{
constexpr std::string_view temporary_marker = ".tmp-";

[[noreturn]] void fail(const std::string& what, int error)
{
    throw std::ios_base::failure(what, std::error_code(error, std::generic_category()));
}

std::filesystem::path temporary_beside(const std::filesystem::path& path)
{
    // One generator per thread, so concurrent writers need no lock to draw a name.
    thread_local std::mt19937_64 random{std::random_device{}()};
    auto name = path.filename();
    name += fmt::format("{}{:016x}", temporary_marker, random());
    // Same folder as the target, because a rename cannot cross file systems.
    return path.parent_path() / name;
}
} // namespace

bool is_temporary_file_name(std::string_view name)
{
    constexpr size_t suffix_length = temporary_marker.size() + 16;
    // The suffix is 5 + 16 = 21 characters; a name of exactly 21 has no target name in front and
    // is refused.
    if (name.size() <= suffix_length)
        return false;
    const auto suffix = name.substr(name.size() - suffix_length);
    return suffix.substr(0, temporary_marker.size()) == temporary_marker
        && std::all_of(suffix.begin() + temporary_marker.size(), suffix.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes)
{
    const auto temporary = temporary_beside(path);
#ifndef _WIN32
    // O_EXCL makes a name that already exists an error instead of writing into another writer's
    // file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("Cannot create " + temporary.string(), errno);
    size_t written = 0;
    while (written < bytes.size())
    {
        // A write may take only part of the bytes, so each round continues at written.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // Saved first, since close and unlink may change errno.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail("Cannot write " + temporary.string(), error);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
    {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot write " + temporary.string(), error);
    }
#else
    {
        std::ofstream out;
        out.exceptions(std::ios::failbit | std::ios::badbit);
        out.open(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
#endif
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error)
    {
        // A separate code, so a failed removal does not hide the rename's error.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        fail("Cannot replace " + path.string(), error.value());
    }
}
} // namespace vantrel

/*
 * Opens the file and takes an flock on it, which lasts until the descriptor is closed.
 */
#include "storage/FileLock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantrel::server
{
FileLock::FileLock(const std::filesystem::path& path)
{
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    while (::flock(descriptor, LOCK_EX) != 0)
    {
        if (errno == EINTR)
            continue;
        // Saved before close, which may overwrite errno. The destructor does not run when the
        // constructor throws, so the descriptor is closed here.
        const std::string reason = std::strerror(errno);
        ::close(descriptor);
        throw std::runtime_error("cannot lock " + path.string() + ": " + reason);
    }
}

FileLock::~FileLock()
{
    ::close(descriptor);
}
} // namespace vantrel::server

#pragma once

#include <filesystem>

namespace vantrel::server
{
// An exclusive advisory lock on a file (made when missing), held for the object's life;
// the constructor waits for other holders, in this process or others.
class FileLock
{
public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int descriptor = -1;
};
} // namespace vantrel::server

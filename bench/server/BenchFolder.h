#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantrel::bench
{
// A throw-away folder for a benchmark's PostgreSQL server and data. PostgreSQL runs as
// its own user under root: it must be able to reach the folder.
inline std::filesystem::path postgres_bench_folder(const std::string& prefix)
{
    std::string pattern = std::filesystem::temp_directory_path() / (prefix + "-XXXXXX");
    const std::filesystem::path folder = mkdtemp(pattern.data());
    std::filesystem::permissions(folder, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    return folder;
}
} // namespace vantrel::bench

/*
 * Works out where the program keeps its per-user files. The path functions build on data_folder,
 * which asks the platform for a base folder on every call and throws when there is none, so they
 * throw too. They only compose paths: nothing here creates a folder or checks that one exists.
 */
#include "base/DataFolder.h"

#include "base/PrintableText.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#include <vector>
#endif

namespace vantrel
{
namespace
{
// The platform's per-user application data folder; empty when it cannot be found.
std::filesystem::path application_data_folder()
{
#ifdef _WIN32
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_APPDATA, FALSE))
        return std::filesystem::path(buffer);
    return {};
#else
    // An unset, empty or relative value falls through to the next source.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return std::filesystem::path(home) / ".local" / "share";
    // A host started without HOME: the account's home, never the working directory.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The entry's strings live in buffer, so the path is built before it goes out of scope.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir) / ".local" / "share";
    return {};
#endif
}

bool is_plain_file_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 4 keeps the NUL in the set; a plain literal would end before it. A colon
    // can start a drive name on Windows, and joining such a path could replace the folder.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}
} // namespace

std::filesystem::path data_folder()
{
    const auto base = application_data_folder();
    // A relative folder would land wherever the host happens to run.
    if (base.empty())
        throw std::runtime_error("No per-user data folder: the user's home cannot be found");
    return base / "Vantrel";
}

std::filesystem::path auth_file_path()
{
    return data_folder() / "auth";
}

std::filesystem::path audio_folder()
{
    return data_folder() / "audio";
}

std::filesystem::path save_folder_path()
{
    return data_folder() / "save-folder";
}

std::filesystem::path cached_sample_path(const std::string& audio_id)
{
    // Checked before joining, so an id such as "../auth" throws instead of leading out of the
    // audio folder.
    if (!is_plain_file_name(audio_id))
        throw std::invalid_argument("Invalid audio id: \"" + printable(audio_id) + "\"");
    return audio_folder() / std::filesystem::path(audio_id);
}
} // namespace vantrel

#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel
{
// Where saved slices go before the user chose a folder: "Vantrel" in the desktop's music
// folder (XDG_MUSIC_DIR, else ~/Music), made when the first save needs it.
std::filesystem::path default_save_folder();

// The folder the user chose last (kept in the data folder), else the default.
std::filesystem::path remembered_save_folder();

// Remembers folder for this user, the file replaced whole. Throws std::ios_base::failure.
void remember_save_folder(const std::filesystem::path& folder);

// Why files cannot go into folder (not absolute, not there, no folder), or none.
std::optional<std::string> save_folder_refusal(const std::filesystem::path& folder);
} // namespace vantrel

#pragma once

#include <filesystem>
#include <string>

namespace vantrel
{
// The per-user folder for the token cache, the sample cache and the browser's data.
std::filesystem::path data_folder();
std::filesystem::path auth_file_path();
std::filesystem::path audio_folder();
// Where the folder the user chose for saved slices is remembered.
std::filesystem::path save_folder_path();

// Throws std::invalid_argument unless audio_id is a single plain file name.
std::filesystem::path cached_sample_path(const std::string& audio_id);
} // namespace vantrel

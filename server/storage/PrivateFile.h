#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::server
{
// Writes a file that only its owner can read, from the moment it exists; the file
// appears whole or not at all. Throws std::runtime_error on failure.
void write_private_file(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file, tightening its mode to 0600 first. Throws when unreadable.
std::string read_private_file(const std::filesystem::path& path);
std::string read_file(const std::filesystem::path& path);
// Creates the data folder, owner-only, and returns it.
const std::filesystem::path& prepare_data_folder(const std::filesystem::path& folder);
} // namespace vantrel::server

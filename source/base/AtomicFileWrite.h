#pragma once

#include <filesystem>
#include <string_view>

namespace vantrel
{
// Replaces the file at path by bytes in one step: readers and concurrent writers see
// the old file or the new one, never a mixture or a truncated file. The file is
// readable and writable by its owner only from the moment it exists.
// Throws std::ios_base::failure when the file cannot be written.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// True for the name of a file that write_file_atomically is still writing (or that a
// crash left behind): the target's name followed by ".tmp-" and 16 hex digits.
bool is_temporary_file_name(std::string_view name);
} // namespace vantrel

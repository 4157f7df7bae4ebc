#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::server
{
// Text for a terminal line: UTF-8 letters stay, while control characters (C0, DEL, C1),
// the bidirectional and line-separator marks, bytes that are not UTF-8, and the backslash
// itself are written as \xNN, so that a file name can neither move the cursor, nor start
// a new line, nor run an escape sequence.
std::string printable_text(std::string_view text);
std::string printable_path(const std::filesystem::path& path);
} // namespace vantrel::server

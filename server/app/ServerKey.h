#pragma once

#include <filesystem>
#include <string>

namespace vantrel::server
{
// The 32-byte secret that signs access tokens and audio URLs: read from path, or made
// at random and written there owner-only when the file does not exist yet.
std::string load_or_create_server_key(const std::filesystem::path& path);
} // namespace vantrel::server

#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace vantrel
{
// A download larger than this is refused while it arrives.
inline constexpr uint64_t max_download_bytes = 512ull * 1024 * 1024;
// A download that neither connects nor receives anything for this long fails.
inline constexpr auto download_stall_timeout = std::chrono::seconds(30);

// Splits a download URL into the client's base (scheme, host, port) and the path with
// its query, at the first "/" from index 8 on. Throws std::out_of_range without one.
std::pair<std::string, std::string> split_download_url(const std::string& url);
} // namespace vantrel

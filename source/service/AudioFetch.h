#pragma once

#include <string>
#include <utility>

namespace vantrel
{
// Splits a download URL into the client's base (scheme, host, port) and the path with
// its query, at the first "/" from index 8 on. Throws std::out_of_range without one.
std::pair<std::string, std::string> split_download_url(const std::string& url);
} // namespace vantrel

#pragma once

#include <string>
#include <string_view>

namespace vantrel
{
// A fresh random 128-bit key as 32 lower-case hex digits, from the system's CSPRNG.
std::string make_page_key();

// The value of "key" in a request target such as "/?key=abc", or "" when absent.
std::string key_in_request_target(std::string_view target);

// Compares in time that depends only on the expected key's length.
bool keys_match(std::string_view expected, std::string_view offered);
} // namespace vantrel

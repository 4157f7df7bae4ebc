#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel
{
// Outside text made safe for one log line: control characters, backslashes and bytes
// beyond ASCII escaped (\xNN), cut after max_length bytes of the original ("...").
std::string printable(std::string_view text, std::size_t max_length = 200);
} // namespace vantrel

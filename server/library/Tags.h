#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::server
{
// The longest tag the catalogue takes, in bytes.
inline constexpr size_t longest_tag_bytes = 100;

// A tag in the one spelling the catalogue keeps (normalised_text: trimmed, lower case,
// NFC), for --tag values and folder names alike; empty when the text is none: not plain
// UTF-8, blank, or longer than longest_tag_bytes.
std::optional<std::string> normalised_tag(std::string_view text);
} // namespace vantrel::server

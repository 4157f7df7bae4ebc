#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::server
{
// Whether text is well-formed UTF-8: no stray or truncated bytes, overlong forms,
// surrogates or values past U+10FFFF.
bool is_utf8(std::string_view text);

// Well-formed UTF-8 without NUL or other control characters: text the service may pass
// on to a database (PostgreSQL takes no NUL, and refuses ill-formed UTF-8 as an error).
bool is_plain_text(std::string_view text);

// Whether text holds white space or characters that show nothing (format characters:
// zero-width ones, the byte order mark).
bool has_space_or_invisible(std::string_view text);

// Plain text in one spelling: white space trimmed from both ends, lower case by Unicode's
// rules, in NFC, so that spellings a reader cannot tell apart compare equal as bytes.
// Empty when the text is not plain.
std::optional<std::string> normalised_text(std::string_view text);
} // namespace vantrel::server

/*
 * Applies normalised_text, then the tag limits, measuring the length after normalising.
 */
#include "library/Tags.h"

#include "domain/Text.h"

namespace vantrel::server
{
std::optional<std::string> normalised_tag(std::string_view text)
{
    auto tag = normalised_text(text);
    if (!tag || tag->empty() || tag->size() > longest_tag_bytes)
        return std::nullopt;
    return tag;
}
} // namespace vantrel::server

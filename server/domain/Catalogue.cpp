/*
 * Turns a sample's kind into its text name and back, matching names exactly and giving nothing for
 * others.
 */
#include "domain/Catalogue.h"

namespace vantrel::server
{
const char* kind_name(SampleKind kind)
{
    return kind == SampleKind::loop ? "loop" : "oneshot";
}

std::optional<SampleKind> parse_kind(const std::string& name)
{
    if (name == "oneshot")
        return SampleKind::oneshot;
    if (name == "loop")
        return SampleKind::loop;
    return std::nullopt;
}
} // namespace vantrel::server

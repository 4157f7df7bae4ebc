/*
 * Turns keys and tempo sources into text and back through the same tables, so what is written can
 * be parsed again; unknown text gives nothing.
 */
#include "analysis/SampleAnalysis.h"

#include <array>
#include <string_view>

namespace vantrel::analysis
{
namespace
{
// The position is the tonic's number, C being 0 and B 11. Only sharps are spelt, so "Bb major"
// does not parse.
constexpr std::array<std::string_view, 12> tonics = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Must stay in the order of TempoSource's values, which are cast to and from these positions.
constexpr std::array<std::string_view, 3> sources = {"given", "name", "estimated"};
} // namespace

std::string key_name(const MusicalKey& key)
{
    // at() throws for a tonic outside 0 to 11, a negative one included.
    std::string name(tonics.at(static_cast<size_t>(key.tonic)));
    name += key.minor ? " minor" : " major";
    return name;
}

std::optional<MusicalKey> parse_key(std::string_view name)
{
    // "F# minor" splits into tonic 6 and minor; a second space would end up in the mode and be
    // refused.
    const auto space = name.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const auto tonic = name.substr(0, space);
    const auto mode = name.substr(space + 1);
    if (mode != "major" && mode != "minor")
        return std::nullopt;
    for (size_t i = 0; i < tonics.size(); ++i)
        if (tonics[i] == tonic)
            return MusicalKey{static_cast<int>(i), mode == "minor"};
    return std::nullopt;
}

const char* tempo_source_name(TempoSource source)
{
    // Each view covers a whole string literal, so data() is null-terminated.
    return sources.at(static_cast<size_t>(source)).data();
}

std::optional<TempoSource> parse_tempo_source(std::string_view name)
{
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i] == name)
            return static_cast<TempoSource>(i);
    return std::nullopt;
}
} // namespace vantrel::analysis

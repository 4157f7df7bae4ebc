/*
 * Takes the first number written before "bpm" in a name as its tempo.
 */
#include "analysis/TempoInName.h"

#include <regex>

namespace vantrel::analysis
{
std::optional<double> tempo_in_name(const std::string& name)
{
    // The leading guard keeps "1120bpm" from being read as 120.
    static const std::regex tempo(R"((?:^|[^0-9.])([0-9]{2,3}(?:\.[0-9]+)?)\s*[-_ ]?\s*bpm)", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(name, match, tempo))
        return std::nullopt;
    const double bpm = std::stod(match[1].str());
    return bpm >= 20 && bpm <= 400 ? std::optional(bpm) : std::nullopt;
}
} // namespace vantrel::analysis

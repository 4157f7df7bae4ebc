#pragma once

#include <optional>
#include <string>

namespace vantrel::analysis
{
// A tempo written in a name like "Drums_120bpm" or "Bass 90 BPM".
std::optional<double> tempo_in_name(const std::string& name);
} // namespace vantrel::analysis

#pragma once

#include "analysis/SampleAnalysis.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel
{
// The onsets of a sample as the disk cache keeps them: a tag and version, their count
// (little-endian 32 bits), then each onset's time (seconds, a little-endian IEEE double)
// and strength (a float). Read back as outside input: anything else reads as none.
inline constexpr size_t onsets_kept_max = 100000;

std::string onset_file_bytes(const std::vector<analysis::Onset>& onsets);
// None unless the bytes are exactly such a file: the tag, a count within the bound that
// the length matches, finite times from 0 on in time order, strengths within 0..1.
std::optional<std::vector<analysis::Onset>> onsets_of_file(std::string_view bytes);
} // namespace vantrel

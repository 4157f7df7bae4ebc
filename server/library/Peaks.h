#pragma once

#include "domain/Catalogue.h"

#include <cstdint>

namespace vantrel::server
{
// The resolution kept per sample; requests for fewer points are reduced from it.
inline constexpr int stored_peak_points = 1024;

// Min and max of each of `points` equal stretches of every channel.
Peaks compute_peaks(const float* const* channels, int channel_count, int64_t frames, int points);
// The same outline with fewer points (never more than it has).
Peaks reduce_peaks(const Peaks& peaks, int points);
} // namespace vantrel::server

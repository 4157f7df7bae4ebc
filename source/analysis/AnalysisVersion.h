#pragma once

namespace vantrel::analysis
{
// Which analyse_sample made a stored analysis. Raise it when the figures it gives change,
// so that the service's `analyse` command does every sample again.
// 2: the similarity vector of 58 entries (the cues of SimilarityCues.h), in a new order;
//    keys counted over each bin's steady floor, with the lowest strong partial as root.
inline constexpr int analysis_version = 2;
} // namespace vantrel::analysis

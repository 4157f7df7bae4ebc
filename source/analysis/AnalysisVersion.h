#pragma once

namespace vantrel::analysis
{
// Which analyse_sample made a stored analysis. Raise it when the figures it gives change,
// so that the service's `analyse` command does every sample again.
inline constexpr int analysis_version = 2;
} // namespace vantrel::analysis

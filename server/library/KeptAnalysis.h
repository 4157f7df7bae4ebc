#pragma once

#include "analysis/SampleAnalysis.h"

namespace vantrel::server
{
// The analysis as the library keeps it: a figure out of its range (a tonic past B, a
// note past 127, a number that is not finite) is dropped rather than refused, onsets
// keep their strength within 0 to 1 and their time order, and a vector with a value that
// is not finite is none.
analysis::SampleAnalysis kept_analysis(analysis::SampleAnalysis figures);
} // namespace vantrel::server

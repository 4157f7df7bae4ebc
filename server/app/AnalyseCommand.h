#pragma once

#include "app/Settings.h"

#include <ostream>

namespace vantrel::server
{
// "vantrel-server analyse": analyses the samples an older analysis (or none) filled in,
// one progress line each on out, beside any other analyse on the same database; returns
// the exit status (1 when any sample could not be analysed).
int run_analyse(const Command& command, std::ostream& out);
} // namespace vantrel::server

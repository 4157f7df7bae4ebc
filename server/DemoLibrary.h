#pragma once

#include "server/Importer.h"
#include "server/Storage.h"

#include <ostream>

namespace vantrel::server
{
inline constexpr const char* demo_email = "demo@vantrel.local";

// Into an empty library: synthesised one-shots and loops, and the demo account, whose
// random password is printed on out once, and never again.
void add_demo_library(Importer& importer, Storage& storage, std::ostream& out);
} // namespace vantrel::server

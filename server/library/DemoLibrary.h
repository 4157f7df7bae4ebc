#pragma once

#include "library/Importer.h"
#include "domain/Storage.h"

#include <filesystem>
#include <ostream>

namespace vantrel::server
{
inline constexpr const char* demo_email = "demo@vantrel.local";

// Into an empty library: synthesised one-shots and loops, and the demo account, whose
// random password is printed on out once and kept (owner-only) in offer_file, from
// which the local page offers it ready to use.
void add_demo_library(Importer& importer, Storage& storage, std::ostream& out, const std::filesystem::path& offer_file);
} // namespace vantrel::server

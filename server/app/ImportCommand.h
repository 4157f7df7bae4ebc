#pragma once

#include "app/Settings.h"

#include <ostream>

namespace vantrel::server
{
// "vantrel-server import": progress and each refusal's reason on out; returns the exit
// status (1 when any file was refused).
int run_import(const Command& command, std::ostream& out);
} // namespace vantrel::server

#pragma once

#include "app/ImportProgress.h"
#include "app/Settings.h"

#include <ostream>

namespace vantrel::server
{
// "vantrel-server import": progress and each refusal's reason on out, in the form the
// screen takes (ImportProgress); returns the exit status: 1 when any file was refused or
// folder left out, 128 + the signal when SIGINT, SIGTERM or SIGHUP stopped it (after the
// file in hand).
int run_import(const Command& command, std::ostream& out, ImportScreen screen = {});
} // namespace vantrel::server

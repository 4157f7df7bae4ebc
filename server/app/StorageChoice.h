#pragma once

#include "app/Settings.h"
#include "domain/Storage.h"

#include <memory>
#include <string>

namespace vantrel::server
{
// The storage the settings name: SQLite in the data folder by default, another SQLite
// file, or a PostgreSQL database shared by several instances.
std::unique_ptr<Storage> open_storage(const Settings& settings);
// What to show of it (never a password).
std::string storage_description(const Settings& settings);
} // namespace vantrel::server

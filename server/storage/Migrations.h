#pragma once

#include "storage/Sqlite.h"

#include <optional>

namespace vantrel::server
{
// Brings the database schema up to the newest version (or to `up_to` steps, as an older
// server left it), one transaction per step; PRAGMA user_version holds the number of
// steps applied. Returns that number.
int migrate(SqliteDatabase& database, std::optional<int> up_to = std::nullopt);
} // namespace vantrel::server

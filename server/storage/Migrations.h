#pragma once

#include "storage/Sqlite.h"

namespace vantrel::server
{
// Brings the database schema up to the newest version, one transaction per step;
// PRAGMA user_version holds the number of steps applied. Returns that number.
int migrate(SqliteDatabase& database);
} // namespace vantrel::server

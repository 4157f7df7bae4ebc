#pragma once

#include <pqxx/connection>

namespace vantrel::server
{
// Brings the schema to the newest version, each step in its own transaction; returns the
// version. The caller holds the start-up lock, so instances starting together migrate
// once. Throws when the database was made by a newer server.
int migrate(pqxx::connection& connection);
} // namespace vantrel::server

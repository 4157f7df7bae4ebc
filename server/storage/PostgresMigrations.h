#pragma once

#include <pqxx/connection>

#include <optional>

namespace vantrel::server
{
// Brings the schema to the newest version (or to `up_to` steps, as an older server left
// it), each step in its own transaction; returns the version. The caller holds the start-up lock, so instances starting
// together migrate once. Throws when the database was made by a newer server.
int migrate(pqxx::connection& connection, std::optional<int> up_to = std::nullopt);
} // namespace vantrel::server

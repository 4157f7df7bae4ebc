#pragma once

#include "storage/Sqlite.h"

#include <filesystem>
#include <mutex>

namespace vantrel::server
{
// What the SQLite stores share: the one connection and the mutex every call holds over
// it, so that a transaction of one store never interleaves with another's.
struct SqliteConnection
{
    explicit SqliteConnection(const std::filesystem::path& file) : database(file) {}

    std::mutex mutex;
    SqliteDatabase database;
};

// The base of each SQLite store: the shared connection under the names its calls use.
class SqliteStore
{
protected:
    explicit SqliteStore(SqliteConnection& connection) : mutex(connection.mutex), database(connection.database) {}

    std::mutex& mutex;
    SqliteDatabase& database;
};
} // namespace vantrel::server

#include "storage/SqliteStorage.h"

#include "storage/Migrations.h"

namespace vantrel::server
{
namespace
{
std::filesystem::path lock_file_of(const std::filesystem::path& database_file)
{
    auto name = database_file;
    return name += ".lock";
}
} // namespace

SqliteStorage::SqliteStorage(const std::filesystem::path& file)
    : SqliteStorage(file, std::make_unique<FileLock>(lock_file_of(file)))
{}

// The unnamed parameter matters for its lifetime: it holds the lock until the body has migrated
// the schema.
SqliteStorage::SqliteStorage(const std::filesystem::path& file, std::unique_ptr<FileLock>)
    : lock_file(lock_file_of(file)), connection(file)
{
    connection.database.execute("PRAGMA journal_mode = WAL");
    connection.database.execute("PRAGMA synchronous = NORMAL");
    // SQLite keeps this setting per connection, so it is needed at every opening.
    connection.database.execute("PRAGMA foreign_keys = ON");
    version = migrate(connection.database);
}

void SqliteStorage::while_alone(const std::function<void()>& work)
{
    const FileLock alone(lock_file);
    work();
}
} // namespace vantrel::server

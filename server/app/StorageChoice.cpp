#include "app/StorageChoice.h"

#include "storage/PostgresPool.h"
#include "storage/PostgresStorage.h"
#include "storage/SqliteStorage.h"

namespace vantrel::server
{
std::unique_ptr<Storage> open_storage(const Settings& settings)
{
    if (settings.is_postgresql())
        return std::make_unique<PostgresStorage>(settings.database, settings.database_connections,
                                                 settings.database_wait, settings.database_timeouts);
    return std::make_unique<SqliteStorage>(settings.database_file());
}

std::string storage_description(const Settings& settings)
{
    if (settings.is_postgresql())
        return "PostgreSQL " + PostgresPool::redacted(settings.database);
    return "SQLite " + settings.database_file().string();
}
} // namespace vantrel::server

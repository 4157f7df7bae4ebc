/*
 * The wrappers turn SQLite result codes into exceptions and tie each handle to an object's
 * lifetime. A statement is prepared, bound by chained calls, stepped, and its columns read while
 * the latest step() returned true. Transactions go through execute() on the same connection, so
 * the statements run between begin and commit belong to them.
 */
#include "storage/Sqlite.h"

#include <stdexcept>

namespace vantrel::server
{
namespace
{
[[noreturn]] void fail(sqlite3* db, const std::string& what)
{
    throw std::runtime_error("sqlite: " + what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}
} // namespace

SqliteStatement::SqliteStatement(sqlite3* database, std::string_view sql) : db(database)
{
    // The length is passed, so the view needs no terminating zero. A failed prepare leaves the
    // handle null, so throwing here leaks nothing although the destructor will not run.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement);
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value)
{
    if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK)
        fail(db, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    if (sqlite3_bind_double(statement, index, value) != SQLITE_OK)
        fail(db, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may bind temporaries.
    if (sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, const void* data, size_t size)
{
    // SQLite binds a blob without data as NULL: an empty one must stay empty.
    const int bound = size == 0 ? sqlite3_bind_zeroblob(statement, index, 0)
                                : sqlite3_bind_blob(statement, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
    if (bound != SQLITE_OK)
        fail(db, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index)
{
    if (sqlite3_bind_null(statement, index) != SQLITE_OK)
        fail(db, "bind");
    return *this;
}

bool SqliteStatement::step()
{
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    // Everything but a row or the end throws, including a lock still held after the busy timeout.
    fail(db, "step");
}

int64_t SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(statement, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(statement, column);
}

std::string SqliteStatement::text(int column) const
{
    const auto* data = sqlite3_column_text(statement, column);
    // The text is fetched before its size because the conversion to text can change the byte
    // count. NULL reads as an empty string; is_null() tells them apart.
    return data ? std::string(reinterpret_cast<const char*>(data), sqlite3_column_bytes(statement, column)) : "";
}

std::string SqliteStatement::blob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return data ? std::string(data, sqlite3_column_bytes(statement, column)) : "";
}

bool SqliteStatement::is_null(int column) const
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path)
{
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK)
    {
        // A failed open usually still yields a handle, which holds the message and must be closed;
        // copy the message first.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("sqlite: cannot open " + path.string() + ": " + message);
    }
    // Another process (an import) may hold the write lock for a moment.
    sqlite3_busy_timeout(db, 10000);
}

SqliteDatabase::~SqliteDatabase()
{
    sqlite3_close_v2(db);
}

void SqliteDatabase::execute(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
    {
        // Copy SQLite's own allocation before freeing it.
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("sqlite: " + text);
    }
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : database(db)
{
    // Taking the write lock at the start puts the wait for other writers here, not at a later
    // statement that would have to upgrade a read lock.
    database.execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction()
{
    if (!done)
    {
        // A destructor must not throw, and SQLite may already have rolled back by itself after an
        // error.
        try
        {
            database.execute("ROLLBACK");
        }
        catch (const std::exception&)
        {}
    }
}

void SqliteTransaction::commit()
{
    database.execute("COMMIT");
    // Set only once COMMIT has succeeded, so a failed commit is still rolled back.
    done = true;
}
} // namespace vantrel::server

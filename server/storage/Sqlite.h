/*
 * Statements and transactions borrow the connection that a database object owns, so it must stay
 * in place while they are used. Parameters are numbered from 1 and columns from 0. Copying is
 * deleted for statements and databases, because two owners would release the same handle.
 */
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::server
{
// Minimal RAII over the SQLite C API; every failure throws std::runtime_error.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, int64_t value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind_blob(int index, const void* data, size_t size);
    SqliteStatement& bind_null(int index);
    // An empty optional becomes SQL NULL, a filled one goes to the overload for its type.
    template <typename T>
    SqliteStatement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bind_null(index);
    }

    // True while there is a row.
    bool step();
    // For statements whose rows do not matter: one step carries out a plain INSERT, UPDATE or
    // DELETE.
    void run() { step(); }

    int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;
    bool is_null(int column) const;

private:
    sqlite3* db;
    sqlite3_stmt* statement = nullptr;
};

class SqliteDatabase
{
public:
    explicit SqliteDatabase(const std::filesystem::path& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    void execute(const std::string& sql);
    // Built directly in the caller's variable, so the deleted copy constructor is not needed.
    SqliteStatement prepare(std::string_view sql) { return {db, sql}; }
    int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db); }
    // Rows touched by the latest INSERT, UPDATE or DELETE; read it before running another.
    int changes() const { return sqlite3_changes(db); }

private:
    sqlite3* db = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left without commit().
class SqliteTransaction
{
public:
    explicit SqliteTransaction(SqliteDatabase& database);
    ~SqliteTransaction();
    void commit();

private:
    SqliteDatabase& database;
    bool done = false;
};
} // namespace vantrel::server

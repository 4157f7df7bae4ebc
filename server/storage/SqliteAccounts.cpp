/*
 * Keeps accounts in the shared SQLite database, finds them by email or id, and replaces passwords.
 * Each call holds the shared connection's mutex throughout, and the two that write commit a
 * transaction at their end. A password change also writes to the sessions table, so that the new
 * hash, the end of the old sessions and the new session take effect together.
 */
#include "storage/SqliteStores.h"

#include "domain/Clock.h"

namespace vantrel::server
{
std::optional<int64_t> SqliteAccounts::create(const std::string& email, const std::string& password_hash)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database
        .prepare("INSERT INTO accounts (email, password_hash, created_at) VALUES (?, ?, ?) "
                 "ON CONFLICT DO NOTHING")
        .bind(1, email)
        .bind(2, password_hash)
        .bind(3, unix_ms_now())
        .run();
    // No changed row means the insert met a conflict, such as an email already taken;
    // last_insert_id would then belong to some earlier insert.
    if (database.changes() == 0)
        return std::nullopt;
    const auto id = database.last_insert_id();
    transaction.commit();
    return id;
}

std::optional<Account> SqliteAccounts::find(const std::string& email)
{
    const std::scoped_lock lock(mutex);
    // BINARY compares byte by byte, so an email in another letter case is not found, whatever
    // collation the column has.
    auto row = database.prepare("SELECT id, email, password_hash FROM accounts WHERE email = ? COLLATE BINARY");
    row.bind(1, email);
    if (!row.step())
        return std::nullopt;
    return Account{row.integer(0), row.text(1), row.text(2)};
}

std::optional<Account> SqliteAccounts::find(int64_t account_id)
{
    const std::scoped_lock lock(mutex);
    auto row = database.prepare("SELECT id, email, password_hash FROM accounts WHERE id = ?");
    row.bind(1, account_id);
    if (!row.step())
        return std::nullopt;
    return Account{row.integer(0), row.text(1), row.text(2)};
}

int64_t SqliteAccounts::change_password(int64_t account_id, const std::string& password_hash,
                                        const std::string& new_token_hash)
{
    const std::scoped_lock lock(mutex);
    SqliteTransaction transaction(database);
    database.prepare("UPDATE accounts SET password_hash = ? WHERE id = ?")
        .bind(1, password_hash)
        .bind(2, account_id)
        .run();
    // Revoking has to come before the insert, or the new session would be revoked along with the
    // old ones.
    database.prepare("UPDATE sessions SET revoked = 1 WHERE account_id = ?").bind(1, account_id).run();
    const auto id = SqliteSessions::insert(database, account_id, new_token_hash, std::nullopt, {});
    transaction.commit();
    return id;
}
} // namespace vantrel::server

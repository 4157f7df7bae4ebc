/*
 * Creates and looks up accounts in PostgreSQL and changes their passwords, each method handing run
 * a lambda with its statements. A lookup is a single read and takes a nontransaction; the writes
 * take a pqxx::work. Addresses are stored and compared exactly as given, so callers must spell one
 * address one way.
 */
#include "storage/PostgresStores.h"

#include "domain/Clock.h"

#include <pqxx/transaction>

namespace vantrel::server
{
std::optional<int64_t> PostgresAccounts::create(const std::string& email, const std::string& password_hash)
{
    // ON CONFLICT (email) relies on the unique index on the bare email column that the migrations
    // create. A taken address inserts nothing and returns no row, so of two racing calls one gets
    // an id and the other nullopt, not an error.
    return run<std::optional<int64_t>>([&](pqxx::work& work) -> std::optional<int64_t> {
        const auto rows =
            work.exec_params("INSERT INTO accounts (email, password_hash, created_at) VALUES ($1, $2, $3) "
                             "ON CONFLICT (email) DO NOTHING RETURNING id",
                             email, password_hash, unix_ms_now());
        if (rows.empty())
            return std::nullopt;
        return rows[0][0].as<int64_t>();
    });
}

std::optional<Account> PostgresAccounts::find(const std::string& email)
{
    return run<std::optional<Account>, pqxx::nontransaction>([&](pqxx::nontransaction& work) -> std::optional<Account> {
        const auto rows = work.exec_params("SELECT id, email, password_hash FROM accounts WHERE email = $1", email);
        if (rows.empty())
            return std::nullopt;
        return Account{rows[0][0].as<int64_t>(), rows[0][1].as<std::string>(), rows[0][2].as<std::string>()};
    });
}

std::optional<Account> PostgresAccounts::find(int64_t account_id)
{
    return run<std::optional<Account>, pqxx::nontransaction>([&](pqxx::nontransaction& work) -> std::optional<Account> {
        const auto rows = work.exec_params("SELECT id, email, password_hash FROM accounts WHERE id = $1", account_id);
        if (rows.empty())
            return std::nullopt;
        return Account{rows[0][0].as<int64_t>(), rows[0][1].as<std::string>(), rows[0][2].as<std::string>()};
    });
}

int64_t PostgresAccounts::change_password(int64_t account_id, const std::string& password_hash,
                                          const std::string& new_token_hash)
{
    return run<int64_t>([&](pqxx::work& work) {
        work.exec_params("UPDATE accounts SET password_hash = $1 WHERE id = $2", password_hash, account_id);
        // Must come before the insert below: it matches every session of the account, so a new
        // session already in the table would be revoked with the old ones.
        work.exec_params("UPDATE sessions SET revoked = TRUE WHERE account_id = $1", account_id);
        return PostgresSessions::insert(work, account_id, new_token_hash, std::nullopt, {});
    });
}
} // namespace vantrel::server

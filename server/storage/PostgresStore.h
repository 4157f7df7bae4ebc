#pragma once

#include "storage/PostgresPool.h"

#include <pqxx/nontransaction>
#include <pqxx/transaction>

#include <functional>
#include <type_traits>

namespace vantrel::server
{
// The base of each PostgreSQL store: the pool every store of one storage shares, and one
// transaction per call on it.
class PostgresStore
{
protected:
    explicit PostgresStore(PostgresPool& shared) : pool(shared) {}

    // One transaction on a pooled connection; the work may run twice when the first
    // connection turns out broken, so it must only read what it returns.
    template <typename Result, typename Transaction = pqxx::work>
    Result run(const std::type_identity_t<std::function<Result(Transaction&)>>& work)
    {
        Result result{};
        pool.with([&](pqxx::connection& connection) {
            Transaction transaction(connection);
            result = work(transaction);
            transaction.commit();
        });
        return result;
    }

    PostgresPool& pool;
};
} // namespace vantrel::server

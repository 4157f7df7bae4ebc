#pragma once

#include "domain/Storage.h"
#include "storage/PostgresPool.h"
#include "storage/PostgresStores.h"

#include <functional>
#include <string>

namespace vantrel::server
{
// The storage in a PostgreSQL database that several instances share: a pool of
// connections that every store uses, one transaction per call, the schema migrated at
// start under an advisory lock.
class PostgresStorage final : public Storage
{
public:
    // Throws when the database cannot be reached or was made by a newer server.
    // A call waits up to patience for a free connection, then throws StorageBusy.
    PostgresStorage(const std::string& url, int connections,
                    std::chrono::milliseconds patience = std::chrono::seconds(10), DatabaseTimeouts timeouts = {});

    AccountStore& accounts() override { return account_store; }
    SessionStore& sessions() override { return session_store; }
    Catalogue& catalogue() override { return sample_catalogue; }
    AnalysisStore& analyses() override { return analysis_store; }
    PlayStore& plays() override { return play_store; }
    RateEvents& rate_events() override { return event_store; }

    bool answers(std::chrono::milliseconds limit) override { return pool.answers(limit); }
    void abandon_calls() override { pool.abandon(); }
    void while_alone(const std::function<void()>& work) override;

    int schema_version() const { return version; }

private:
    std::string url;
    PostgresPool pool;
    int version = 0;
    PostgresAccounts account_store{pool};
    PostgresSessions session_store{pool};
    PostgresCatalogue sample_catalogue{pool};
    PostgresAnalyses analysis_store{pool};
    PostgresPlays play_store{pool};
    PostgresRateEvents event_store{pool};
};
} // namespace vantrel::server

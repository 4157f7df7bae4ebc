#pragma once

#include "domain/Storage.h"
#include "storage/FileLock.h"
#include "storage/SqliteConnection.h"
#include "storage/SqliteStores.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace vantrel::server
{
// The storage in one SQLite file in WAL mode, migrated when opened. One connection
// behind a mutex, shared by every store: the statements are short, and other processes
// (an import while the server runs, a second instance on the same folder) wait on
// SQLite's own lock. Opening, migrating and start-up work hold a lock file beside the
// database, so processes starting together take turns.
class SqliteStorage final : public Storage
{
public:
    explicit SqliteStorage(const std::filesystem::path& file);

    AccountStore& accounts() override { return account_store; }
    SessionStore& sessions() override { return session_store; }
    Catalogue& catalogue() override { return sample_catalogue; }
    AnalysisStore& analyses() override { return analysis_store; }
    PlayStore& plays() override { return play_store; }
    RateEvents& rate_events() override { return event_store; }

    bool answers(std::chrono::milliseconds) override { return true; }
    void while_alone(const std::function<void()>& work) override;

    int schema_version() const { return version; }

private:
    SqliteStorage(const std::filesystem::path& file, std::unique_ptr<FileLock> opening);

    std::filesystem::path lock_file;
    SqliteConnection connection;
    int version = 0;
    SqliteAccounts account_store{connection};
    SqliteSessions session_store{connection};
    SqliteCatalogue sample_catalogue{connection};
    SqliteAnalyses analysis_store{connection};
    SqlitePlays play_store{connection};
    SqliteRateEvents event_store{connection};
};
} // namespace vantrel::server

#pragma once

#include "domain/Storage.h"
#include "storage/FileLock.h"
#include "storage/Sqlite.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrel::server
{
// The storage in one SQLite file in WAL mode, migrated when opened. One connection
// behind a mutex: the statements are short, and other processes (an import while the
// server runs, a second instance on the same folder) wait on SQLite's own lock. Opening,
// migrating and start-up work hold a lock file beside the database, so processes
// starting together take turns.
class SqliteStorage final : public Storage
{
public:
    explicit SqliteStorage(const std::filesystem::path& file);

    std::optional<int64_t> create_account(const std::string& email, const std::string& password_hash) override;
    std::optional<Account> find_account(const std::string& email) override;
    std::optional<Account> find_account(int64_t account_id) override;
    int64_t change_password(int64_t account_id, const std::string& password_hash,
                            const std::string& new_token_hash) override;

    int64_t create_session(int64_t account_id, const std::string& token_hash) override;
    std::optional<int64_t> create_child_session(int64_t parent_id, const std::string& client,
                                                const std::string& token_hash, const SessionLimits& limits,
                                                int max_children) override;
    std::optional<Session> use_session(const std::string& token_hash, const SessionLimits& limits) override;
    bool session_live(int64_t session_id, const SessionLimits& limits) override;
    bool is_child_session(int64_t session_id) override;
    void revoke_session(int64_t session_id) override;

    std::optional<int64_t> add_sample(const Sample& sample, const Peaks& peaks) override;
    std::optional<Sample> find_sample(int64_t sample_id) override;
    std::optional<Sample> find_sample_by_audio(const std::string& audio_id) override;
    SamplePage search_samples(const SampleQuery& query) override;
    std::optional<Peaks> sample_peaks(int64_t sample_id) override;
    int64_t sample_count() override;

    void record_play(int64_t account_id, int64_t sample_id, int64_t played_at_ms) override;
    std::vector<std::string> order_by_last_play(int64_t account_id, const std::vector<std::string>& audio_ids) override;

    std::optional<std::chrono::milliseconds> count_event(const std::string& key, int limit,
                                                         std::chrono::milliseconds window, bool record) override;
    void record_event(const std::string& key) override;
    bool answers(std::chrono::milliseconds) override { return true; }
    void remove_latest_event(const std::string& key) override;
    void clear_events(const std::string& key) override;

    void while_alone(const std::function<void()>& work) override;

    int schema_version() const { return version; }

private:
    SqliteStorage(const std::filesystem::path& file, std::unique_ptr<FileLock> opening);
    void insert_event(const std::string& key, int64_t now);
    std::optional<Sample> find_one(const char* where, const std::function<void(SqliteStatement&)>& bind);
    void load_tags(std::vector<Sample>& samples);
    int64_t insert_session(int64_t account_id, const std::string& token_hash, std::optional<int64_t> parent,
                           const std::string& client);

    std::filesystem::path lock_file;
    std::mutex mutex;
    SqliteDatabase database;
    int version = 0;
    int64_t events_since_sweep = 0;
};
} // namespace vantrel::server

#pragma once

#include "domain/Storage.h"
#include "storage/PostgresPool.h"

#include <pqxx/nontransaction>
#include <pqxx/transaction>

#include <atomic>
#include <functional>
#include <string>
#include <type_traits>

namespace vantrel::server
{
// The storage in a PostgreSQL database that several instances share: a pool of
// connections, one transaction per call, the schema migrated at start under an advisory
// lock. Substring search is served by trigram indexes.
class PostgresStorage final : public Storage
{
public:
    // Throws when the database cannot be reached or was made by a newer server.
    // A call waits up to patience for a free connection, then throws StorageBusy.
    PostgresStorage(const std::string& url, int connections,
                    std::chrono::milliseconds patience = std::chrono::seconds(10), DatabaseTimeouts timeouts = {});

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
    void remove_latest_event(const std::string& key) override;
    void clear_events(const std::string& key) override;

    bool answers(std::chrono::milliseconds limit) override { return pool.answers(limit); }
    void abandon_calls() override { pool.abandon(); }
    void while_alone(const std::function<void()>& work) override;

    int schema_version() const { return version; }

    // What substring searches look in: the name and the tags, apart.
    static constexpr char search_separator = '\x1f';
    static std::string search_text_of(const std::string& name, const std::vector<std::string>& tags);

private:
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
    std::optional<Sample> find_one(const std::string& where, const std::string& value);
    void insert_event(pqxx::work& work, const std::string& key, int64_t now);

    std::string url;
    PostgresPool pool;
    int version = 0;
    std::atomic<int64_t> events_written{0};
};
} // namespace vantrel::server

#pragma once

#include "domain/Storage.h"
#include "storage/PostgresStore.h"

#include <atomic>

namespace vantrel::server
{
// The stores of PostgresStorage, one per entity, each in its own file.

class PostgresAccounts final : public AccountStore, private PostgresStore
{
public:
    explicit PostgresAccounts(PostgresPool& pool) : PostgresStore(pool) {}

    std::optional<int64_t> create(const std::string& email, const std::string& password_hash) override;
    std::optional<Account> find(const std::string& email) override;
    std::optional<Account> find(int64_t account_id) override;
    int64_t change_password(int64_t account_id, const std::string& password_hash,
                            const std::string& new_token_hash) override;
};

class PostgresSessions final : public SessionStore, private PostgresStore
{
public:
    explicit PostgresSessions(PostgresPool& pool) : PostgresStore(pool) {}

    int64_t create(int64_t account_id, const std::string& token_hash) override;
    std::optional<int64_t> create_child(int64_t parent_id, const std::string& client, const std::string& token_hash,
                                        const SessionLimits& limits, int max_children) override;
    std::optional<Session> use(const std::string& token_hash, const SessionLimits& limits) override;
    bool live(int64_t session_id, const SessionLimits& limits) override;
    bool is_child(int64_t session_id) override;
    void revoke(int64_t session_id) override;

    // Adds a session row within the caller's transaction (a password change's too).
    static int64_t insert(pqxx::work& work, int64_t account_id, const std::string& token_hash,
                          std::optional<int64_t> parent, const std::string& client);
};

// Substring search is served by trigram indexes.
class PostgresCatalogue final : public Catalogue, private PostgresStore
{
public:
    explicit PostgresCatalogue(PostgresPool& pool) : PostgresStore(pool) {}

    std::optional<int64_t> add(const Sample& sample, const Peaks& peaks) override;
    std::optional<Sample> find(int64_t sample_id) override;
    std::optional<Sample> find_by_audio(const std::string& audio_id) override;
    SamplePage search(const SampleQuery& query) override;
    std::optional<Peaks> peaks(int64_t sample_id) override;
    int64_t count() override;

    // What substring searches look in: the name and the tags, apart.
    static constexpr char search_separator = '\x1f';
    static std::string search_text_of(const std::string& name, const std::vector<std::string>& tags);
    // The samples of these ids with their tags, in the ids' order, within the caller's transaction.
    static std::vector<Sample> read_samples(pqxx::transaction_base& work, const std::vector<int64_t>& ids);

private:
    std::optional<Sample> find_one(const std::string& where, const std::string& value);
};

// Similar sounds among the members of the groups nearest by their centres (a B-tree on the
// group carrying the vectors), ranked on the whole vector; workers claim their samples
// with FOR UPDATE SKIP LOCKED.
class PostgresAnalyses final : public AnalysisStore, private PostgresStore
{
public:
    explicit PostgresAnalyses(PostgresPool& pool) : PostgresStore(pool) {}

    void store(int64_t sample_id, const analysis::SampleAnalysis& analysis, int version) override;
    std::optional<StoredAnalysis> find(int64_t sample_id) override;
    std::vector<Sample> similar(int64_t sample_id, int limit) override;
    std::vector<AnalysisJob> claim(int version, int count, std::chrono::milliseconds claim_lifetime) override;
    int64_t unanalysed(int version) override;
    void group_similar(int members) override;
};

class PostgresPlays final : public PlayStore, private PostgresStore
{
public:
    explicit PostgresPlays(PostgresPool& pool) : PostgresStore(pool) {}

    void record(int64_t account_id, int64_t sample_id, int64_t played_at_ms) override;
    std::vector<std::string> order_by_last_play(int64_t account_id, const std::vector<std::string>& audio_ids) override;
};

class PostgresRateEvents final : public RateEvents, private PostgresStore
{
public:
    explicit PostgresRateEvents(PostgresPool& pool) : PostgresStore(pool) {}

    std::optional<std::chrono::milliseconds> count(const std::string& key, int limit, std::chrono::milliseconds window,
                                                   bool record) override;
    void record(const std::string& key) override;
    void remove_latest(const std::string& key) override;
    void clear(const std::string& key) override;

private:
    void insert(pqxx::work& work, const std::string& key, int64_t now);

    std::atomic<int64_t> events_written{0};
};
} // namespace vantrel::server
